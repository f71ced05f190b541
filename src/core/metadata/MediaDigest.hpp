#pragma once
// The digest of a file's media: the SHA-256 of all that writing its
// metadata does not mean to change (see MediaPayload), of the whole file,
// or none when that cannot be told. Two digests agree only when both were
// told and are of the same kind. What the invariant digest covers has
// changed once (it was the media payload alone): a digest kept on disk
// names its kind with its version, and one of an older kind reads back as
// none.

#include <array>
#include <cstdint>

namespace ferrow {

struct MediaDigest {
    enum class Of : std::uint8_t {
        unknown,  // the file's media could not be told apart: compares with nothing
        whole,    // the whole file (a kind no metadata is written into)
        invariant,  // all but the metadata (MediaPayload); kept on disk as "invariant-2"
    };
    std::array<std::uint8_t, 32> sha256{};
    Of of = Of::unknown;

    bool known() const { return of != Of::unknown; }
    // Both told, of the same kind, and the same bytes.
    bool agrees(const MediaDigest& other) const { return known() && of == other.of && sha256 == other.sha256; }

    friend bool operator==(const MediaDigest&, const MediaDigest&) = default;
};

}  // namespace ferrow
