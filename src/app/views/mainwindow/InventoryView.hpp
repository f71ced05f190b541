#pragma once
// The card's contents by kind, with counts and sizes, shown in the side
// panel while an unfinished lane has an inventory.

#include <cstdint>
#include <string>
#include <vector>

#include "app/models/Theme.hpp"
#include "cards/CardInventory.hpp"

namespace ferrow::InventoryView {

struct Line {
    std::string label;
    std::string value;
    ThemeColor color;
    bool monospaced = true;
    bool semibold = false;
    bool middleTruncated = false;

    bool operator==(const Line&) const = default;
};

struct State {
    std::string title;  // "CARD CONTENTS", or "STORAGE CONTENTS" for a drone's storage
    std::vector<Line> lines;
    std::string footer;

    bool operator==(const State&) const = default;
};

// A size as the file-size style writes it: "Zero KB", "1 byte", "532 bytes",
// "12 KB", "4.2 MB", "1.05 GB" (decimal units).
[[nodiscard]] std::string byteCount(std::uint64_t bytes);

// One line's value: "0", or "N  ·  size", and "  ·  G noun(s)" for groups.
[[nodiscard]] std::string value(const CardInventory::Bucket& bucket, const std::string& groupNoun);

[[nodiscard]] State state(const std::string& card, const std::string& kind, const CardInventory& inv);

inline constexpr double labelWidth = 110;

}  // namespace ferrow::InventoryView
