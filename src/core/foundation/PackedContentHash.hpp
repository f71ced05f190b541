#pragma once
// A file's content digests (see ContentHash) kept as their bytes rather than
// as text: a run holds one for every file of a card, and a card may hold
// tens of thousands.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/ContentHash.hpp"

namespace ferrow {

struct PackedContentHash {
    std::array<std::uint8_t, 32> sha256{};
    std::array<std::uint8_t, 16> md5{};

    // From the digests as text; none unless both are lowercase hex of their
    // full length.
    static std::optional<PackedContentHash> of(const ContentHash& hash);
    // The digests as text again.
    ContentHash text() const;
    std::string sha256Text() const;
    std::string md5Text() const;

    friend bool operator==(const PackedContentHash&, const PackedContentHash&) = default;
};

}  // namespace ferrow
