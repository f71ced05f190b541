#pragma once
// The hardware facts of the card behind a mounted volume: what its own
// registers say (an SD card's CID, or an NVMe device's model, revision and
// serial), its capacity and, where the slot tells, its bus mode. From them
// come the card's stable identity key across names, formats and readers,
// its maker's name and its marketing capacity.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/DiskFacts.hpp"
#include "platform/CardReaders.hpp"

namespace ferrow {

struct CardHardwareInfo {
    std::optional<std::int64_t> mfrID;  // SD manufacturer ID
    std::optional<std::string> productName;
    std::optional<std::string> revision;
    std::optional<std::string> serial;  // as reported (hexadecimal for SD cards)
    std::optional<std::string> mfgDate;
    std::optional<std::string> standardVersion;
    std::optional<std::string> cardClass;  // "SDXC (Class 10, U3)": family, then the speed class in brackets
    std::optional<std::int64_t> capacityBytes;
    std::optional<std::string> smart;
    std::optional<std::string> bsdName;  // the whole disk it was matched by
    std::optional<std::string> busMode;
    std::optional<bool> uhsII;
    bool nvme = false;

    // "nvme:<model>-<serial>" or "cid:<mfr>-<serial>-<date>-<product>";
    // none without the facts that make a card unique.
    std::optional<std::string> identityKey() const;
    std::string vendor() const;
    std::optional<std::string> family() const;
    std::optional<std::string> speedClassText() const;

    friend bool operator==(const CardHardwareInfo&, const CardHardwareInfo&) = default;
};

namespace CardVendors {

// The maker of an SD manufacturer ID: "SanDisk", "Maker 0x9C", "Unknown maker".
std::string name(std::optional<std::int64_t> id);
// The brand an NVMe product name carries; else its first word; else "NVMe".
std::string nvmeBrand(std::string_view productName);

}  // namespace CardVendors

// Reads the hardware facts of the card behind a mount; blocks while the
// system is asked. None when nothing is known.
using CardHardwareRead =
    std::function<std::optional<CardHardwareInfo>(const std::string& mount, const DiskFactsReading* disks)>;

namespace CardHardware {

// The reader that asks `readers` (this system's by default); none without
// a disk reading.
CardHardwareRead reader(std::shared_ptr<const CardReaders> readers = CardReaders::system());

// The facts of the card mounted at `mount`: the SD card, else the NVMe
// drive, that is the volume's whole disk; none when the volume names no
// whole disk or no reader lists it. Blocks while the readers are asked.
std::optional<CardHardwareInfo> read(const std::string& mount, const DiskFactsReading& disks,
                                     const CardReaders& readers = *CardReaders::system());

// The hardware facts of a listed card or drive.
CardHardwareInfo fromSDCard(const SDCardFacts& card);
CardHardwareInfo fromNVMeDrive(const NVMeDriveFacts& drive);

// The marketing size in GB: the nearest card size within 8 %, else the
// rounded decimal gigabytes.
std::int64_t marketingGB(std::int64_t bytes);

}  // namespace CardHardware

}  // namespace ferrow
