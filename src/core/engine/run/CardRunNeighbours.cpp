// Steps of other parts of the system that the copy steps of a card run
// call: the drone-link question, naming serial-less units and cards, and new
// serials. Until those parts are built they ask nothing and change nothing,
// so a run goes on exactly as for a card that needs none of them.

#include "engine/run/CardRun.hpp"

namespace ferrow {

std::optional<RunOutcome> CardRun::confirmDroneLink(const CardInventory&) { return std::nullopt; }

std::optional<DeviceRecord> CardRun::resolveDevice(const CardRole&, const CardSidecarInfo&) { return std::nullopt; }

void CardRun::offerCardNaming(const CardRole&) {}

void CardRun::askNewSerials(const std::vector<std::string>&, const CardRole&, const ExifToolReading&) {}

}  // namespace ferrow
