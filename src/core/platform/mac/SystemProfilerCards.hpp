#pragma once
// The card facts a Mac reports in text: system_profiler's card-reader and
// NVMe reports (JSON: "SPCardReaderDataType" / "SPNVMeDataType" arrays of
// readers, each with its "_items") and ioreg's listing of the SD slots,
// which tells the bus mode a card runs at. Facts of the wrong kind are left
// out; a report that is not of the expected shape lists nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/NVMeDriveFacts.hpp"
#include "platform/SDCardFacts.hpp"

namespace ferrow::SystemProfilerCards {

// The cards of the card-reader report.
std::vector<SDCardFacts> cardReaders(std::string_view json);
// The drives of the NVMe report.
std::vector<NVMeDriveFacts> nvmeDrives(std::string_view json);
// Bus mode and UHS-II, from the first slot of the listing that holds the
// card with its serial, for each card.
void addBusModes(std::vector<SDCardFacts>& cards, std::string_view ioregText);

// Hexadecimal text ("0x1B", " 1b ", "+1B") to a number; none otherwise.
std::optional<std::int64_t> parseHex(const std::optional<std::string>& text);

}  // namespace ferrow::SystemProfilerCards
