#pragma once
// A card file's content as proven in its staged copy: both digests of the
// bytes of the read that proved the copy equal to the card, and which file
// of the copy that read was of (as it stood before the read). A later step
// trusts the digests for the staged file only while it is still that file.

#include "foundation/FileIdentity.hpp"
#include "foundation/PackedContentHash.hpp"

namespace ferrow {

struct ProvenContent {
    PackedContentHash hash;
    FileIdentity staged;
    friend bool operator==(const ProvenContent&, const ProvenContent&) = default;
};

}  // namespace ferrow
