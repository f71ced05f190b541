#pragma once
// An SD or MMC card as the system's card reader reports it: what the card's
// own registers say (its CID: manufacturer ID, product name and revision,
// serial number, manufacturing date; the physical-layer version from its
// SCR), its family and speed classes, its size and, where the slot tells,
// the bus mode it runs at. What the reader does not tell is absent.

#include <cstdint>
#include <optional>
#include <string>

namespace ferrow {

struct SDCardFacts {
    std::string wholeDisk;                           // the whole disk the card is: "mmcblk0"
    std::string family;                              // "SD", "SDHC", "SDXC", "MMC"; empty when not told
    std::string speedClasses;                        // "Class 10, U3, V30"; empty when not told
    std::optional<std::int64_t> manufacturerID;
    std::optional<std::string> productName;
    std::optional<std::string> revision;             // "8.0"
    std::optional<std::string> serial;               // as the reader writes it: "0xa1b2c3d4"
    std::optional<std::string> manufacturingDate;    // as the reader writes it: "07/2021"
    std::optional<std::string> standardVersion;      // "3.0"
    std::optional<std::int64_t> capacityBytes;
    std::optional<std::string> smartStatus;
    std::optional<std::string> busMode;              // "SDR104"
    std::optional<bool> uhsII;

    friend bool operator==(const SDCardFacts&, const SDCardFacts&) = default;
};

}  // namespace ferrow
