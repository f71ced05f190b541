#pragma once
// The digest of a file's media: the SHA-256 of the bytes that writing its
// metadata never touches (see MediaPayload), of the whole file, or none
// when that cannot be told. Two digests agree only when both were told and
// are of the same kind.

#include <array>
#include <cstdint>

namespace ferrow {

struct MediaDigest {
    enum class Of : std::uint8_t {
        unknown,  // the file's media could not be told apart: compares with nothing
        whole,    // the whole file (a kind no metadata is written into)
        payload,  // the media bytes alone
    };
    std::array<std::uint8_t, 32> sha256{};
    Of of = Of::unknown;

    bool known() const { return of != Of::unknown; }
    // Both told, of the same kind, and the same bytes.
    bool agrees(const MediaDigest& other) const { return known() && of == other.of && sha256 == other.sha256; }

    friend bool operator==(const MediaDigest&, const MediaDigest&) = default;
};

}  // namespace ferrow
