#pragma once
// A staged file as the stamping left it: which file it is, and the digests
// of one read of it taken right after the stamp (while the file is still in
// the page cache). The destination must hold exactly these bytes (its MD5)
// and they must hold the card's footage (`media`, compared with the card's
// invariant digest); a staged file changed after this read, below its file
// system too, then fails its upload check.
//
// It is the one record of a stamp: the folder's findings keep it for each
// rewritten file, and the stamped copy's proof record keeps it on disk for
// a later run that takes the copy up (which must still re-prove the staged
// file against it before using it).

#include <filesystem>
#include <functional>
#include <optional>

#include "foundation/FileIdentity.hpp"
#include "foundation/PackedContentHash.hpp"
#include "metadata/MediaDigest.hpp"

namespace ferrow {

struct StampedFile {
    FileIdentity file;  // the staged file the stamping left
    // SHA-256 and MD5 of the whole stamped file; none when it could not be
    // read whole as that file (nothing of it is then proven).
    std::optional<PackedContentHash> hash;
    // The invariant digest of the same read (see MediaPayload).
    MediaDigest media;

    friend bool operator==(const StampedFile&, const StampedFile&) = default;

    // One read of the regular file at `path` (links not followed): the file
    // read, and its digests when it was the same file before and after the
    // read and read whole; none when it cannot be examined. `stop`, asked
    // before each block, gives the read up: the file without digests.
    static std::optional<StampedFile> read(const std::filesystem::path& path,
                                           const std::function<bool()>& stop = {});
};

}  // namespace ferrow
