#pragma once
// A card file's content as proven in its staged copy: both digests of the
// bytes of the read that proved the copy equal to the card, the digest of
// its media taken by the same read, and which file of the copy that read
// was of (as it stood before the read). A later step trusts the digests for
// the staged file only while it is still that file; the media digest
// outlives a stamp, which changes nothing it covers.

#include <string_view>

#include "foundation/FileIdentity.hpp"
#include "foundation/PackedContentHash.hpp"
#include "metadata/MediaDigest.hpp"

namespace ferrow {

struct ProvenContent {
    PackedContentHash hash;
    FileIdentity staged;
    // Of a file the stamping may rewrite: all a stamp does not mean to
    // change (MediaPayload; unknown when its structure cannot be parsed,
    // and the stamping then leaves the file alone); of any other file: the
    // whole file.
    MediaDigest media;
    friend bool operator==(const ProvenContent&, const ProvenContent&) = default;

    // Whether the stamping steps may rewrite a file of this name in place,
    // so that its media is told apart from the rest (MediaPayload); any
    // other file's media is the whole file.
    static bool mediaApart(std::string_view fileName);
    // The proven content of a read: `media` is the read's media digest for a
    // file whose media is told apart; for any other file it is the whole
    // file's SHA-256, taken from `hash`.
    static ProvenContent of(const PackedContentHash& hash, const FileIdentity& staged, const MediaDigest& media);
};

}  // namespace ferrow
