/*
 * Converts digests between hex text and bytes, two digits to a byte with the high digit first,
 * refusing text that is not exact.
 */
#include "foundation/PackedContentHash.hpp"

#include "foundation/ASCII.hpp"

namespace ferrow {

namespace {

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

template <std::size_t N>
bool unhex(std::string_view text, std::array<std::uint8_t, N>& out) {
    // The exact length, 64 digits for 32 bytes, also keeps the indexing below inside the text.
    if (text.size() != 2 * N) return false;
    for (std::size_t i = 0; i < N; ++i) {
        const int high = nibble(text[2 * i]);
        const int low = nibble(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // "af" gives 10 * 16 + 15 = 175.
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

}  // namespace

std::optional<PackedContentHash> PackedContentHash::of(const ContentHash& hash) {
    PackedContentHash packed;
    // A failure may leave `packed` partly filled, so it is dropped whole.
    if (!unhex(hash.sha256, packed.sha256) || !unhex(hash.md5, packed.md5)) return std::nullopt;
    return packed;
}

ContentHash PackedContentHash::text() const { return ContentHash{sha256Text(), md5Text()}; }

std::string PackedContentHash::sha256Text() const { return ASCII::lowerHex(sha256.data(), sha256.size()); }

std::string PackedContentHash::md5Text() const { return ASCII::lowerHex(md5.data(), md5.size()); }

}  // namespace ferrow
