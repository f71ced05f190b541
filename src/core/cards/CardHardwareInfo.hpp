#pragma once
// What a card's own hardware says about it (the identification registers of
// an SD card in a built-in slot, or an NVMe device's model and serial), and
// the stable key the card-health database keeps the card under. How the
// facts are read belongs to the reader; this is only the value.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "cards/DiskutilReading.hpp"

namespace ferrow {

struct CardHardwareInfo {
    std::optional<std::int64_t> mfrID;
    std::optional<std::string> productName;
    std::optional<std::string> revision;
    std::optional<std::string> serial;
    std::optional<std::string> mfgDate;
    std::optional<std::string> specVersion;
    std::optional<std::string> cardClass;
    std::optional<std::int64_t> capacityBytes;
    std::optional<std::string> smart;
    std::optional<std::string> bsdName;
    std::optional<std::string> busMode;
    std::optional<bool> uhsII;
    bool nvme = false;

    // "nvme:<model>-<serial>" (both lower-cased) for NVMe facts with a
    // serial; "cid:<mfr %02x>-<serial lower-cased>-<date>-<product>" for SD
    // facts with a manufacturer ID and a serial; otherwise none.
    std::optional<std::string> identityKey() const;
    // The first space-separated word of the card class.
    std::optional<std::string> family() const;
    // The text between the first "(" and the first ")" of the card class.
    std::optional<std::string> speedClassText() const;

    friend bool operator==(const CardHardwareInfo&, const CardHardwareInfo&) = default;
};

// Reads the hardware facts of the card behind a mount; blocks while the
// system is asked. None when nothing is known.
using CardHardwareRead =
    std::function<std::optional<CardHardwareInfo>(const std::string& mount, const DiskutilReading* diskutil)>;

namespace CardHardware {

// The marketing capacity in GB of a byte count: the nearest of the usual
// card sizes when it is within 8 %, else the byte count in GB rounded.
std::int64_t marketingGB(std::int64_t bytes);

}  // namespace CardHardware

}  // namespace ferrow
