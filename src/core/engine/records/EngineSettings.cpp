/*
 * Builds the settings by moving the required arguments into their fields and filling in the host
 * name itself, which the caller does not pass.
 */
#include "engine/records/EngineSettings.hpp"

#include "identity/RegistryDropQueue.hpp"

namespace ferrow {

// Inside the parentheses each name means the parameter, not the field. Fields missing from this
// list take the defaults in the class.
EngineSettings::EngineSettings(std::string rsync, std::string pilotID, std::string appVersion,
                               std::filesystem::path stagingRoot, Ledger ledger, CardHealthStore health,
                               std::optional<std::string> exiftool, std::optional<std::string> ffprobe,
                               std::function<FleetLaneMap()> fleet, std::string creatorTag)
    : rsync(std::move(rsync)),
      pilotID(std::move(pilotID)),
      appVersion(std::move(appVersion)),
      stagingRoot(std::move(stagingRoot)),
      ledger(std::move(ledger)),
      health(std::move(health)),
      exiftool(std::move(exiftool)),
      ffprobe(std::move(ffprobe)),
      fleet(std::move(fleet)),
      creatorTag(std::move(creatorTag)),
      hostname(RegistryDropQueue::hostname()) {}

}  // namespace ferrow
