#pragma once
// One listed card of the card-health database with what the listing
// computes for it (session count, average read speed, latest device), and
// the values the Card Health window and the faceplate derive from it.

#include <cstdint>
#include <optional>
#include <string>

#include "cards/DroneFamily.hpp"

namespace ferrow {

struct CardRecord {
    std::int64_t id = 0;
    std::string identityKey;
    std::string kind = "unknown";
    std::optional<std::int64_t> mfrID;
    std::string productName;
    std::string revision;
    std::string serial;
    std::string mfgDate;
    std::string standard;
    std::string speedClass;
    std::string standardVersion;
    std::string busMode;
    std::string noteText;
    bool flagStopped = false;
    bool flagHyperlapse = false;
    std::string droneCode;
    bool kindLocked = false;
    std::string brand;
    std::optional<double> avgMbps;
    std::int64_t capacityBytes = 0;
    std::string firstSeen;
    std::string lastSeen;
    std::optional<std::string> lastIngest;
    std::string label;
    std::string smart;
    int sessions = 0;

    // A key made from a card's own registers ("cid:" or "nvme:"), as
    // against one made from its name, volume UUID or nothing.
    static bool isHardwareKey(const std::string& key);

    // The key comes from the card's own registers ("cid:" or "nvme:"), not
    // from its name.
    bool verified() const;
    bool hasNote() const;
    // The card's maker: the brand an NVMe product name carries for an
    // "nvme:" key, else the maker of the SD manufacturer ID ("SanDisk",
    // "Maker 0x9C", "Unknown maker" when never read).
    std::string vendor() const;
    // 0 when the capacity was never measured.
    std::int64_t marketingGB() const;
    // "UHS-I" and the bus mode's last ":" part, for a UHS bus mode.
    std::string uhsText() const;
    // The faceplate glyph's family, from the latest device or else the
    // short code in the volume name ("TF128_A3S.7" → "A3S").
    std::optional<DroneFamily> droneFamily() const;
    // The warning when the size the name claims and the measured size are
    // more than 15 % apart.
    std::optional<std::string> nameMismatch() const;

    friend bool operator==(const CardRecord&, const CardRecord&) = default;
};

}  // namespace ferrow
