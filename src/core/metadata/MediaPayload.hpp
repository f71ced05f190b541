#pragma once
// The SHA-256 of a file's footage, taken from its bytes as they are read in
// order (in blocks of any size): everything that rewriting the file's
// metadata (exiftool) does not mean to change, so that a stamped copy can
// be proved to hold the footage of the file it was stamped from, tables
// that decode it included.
//
// What counts as the footage is told from the file's first bytes:
// - ISO base media (MP4, MOV, LRF, OSV, HEIF/HEIC): every box but the
//   metadata boxes ("udta", "meta", the XMP "uuid", "free", "skip",
//   "wide") at any depth: the payload of each "mdat", and the structure of
//   the others (the sample tables included), each container as its
//   children; chunk offsets ("stco"/"co64") are taken as distances from
//   the start of the first "mdat" payload, so that a rewrite that moved the
//   media data and shifted them to match leaves them equal (64-bit sizes;
//   size 0 runs to the end). The boxes other than "mdat" are held until
//   the end (up to 64 MiB; more is "unknown");
// - JPEG: every marker segment but APPn and COM (the tables, frame and
//   scan headers), the scans' data, the EOI and any trailer after it; fill
//   bytes are left out;
// - TIFF (DNG and other TIFF-based raw files): every tag of every image
//   directory (linked, and their sub-images) but those the stamping writes
//   and those that are places in the file, in the order the directories are
//   linked, then their image strips and tiles; RAF: the embedded JPEG as a
//   JPEG, then the raw data. Their places are written in the file's
//   directories, which may lie after the data: they are read at those
//   places from the open file once the stream has ended, so such a file is
//   read twice (the second read usually from the page cache).
// Anything else, a structure that does not add up (a box or segment running
// past the end, sizes too small, offsets outside the file, a JPEG without
// its EOI, no media found) or a stream that ends early, is "unknown": never
// a digest of something else. A file of a kind metadata is never written
// into is digested whole by the caller, not here.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "metadata/MediaDigest.hpp"

namespace ferrow {

class MediaPayload {
public:
    MediaPayload();
    ~MediaPayload();
    MediaPayload(MediaPayload&&) noexcept;
    MediaPayload& operator=(MediaPayload&&) noexcept;

    // The next bytes of the file.
    void update(const unsigned char* data, std::size_t size);
    // Starts again, as for a new file.
    void reset();
    // The digest of what was fed. `fd` is the open file the bytes were read
    // from, read at offsets for a TIFF or RAF; without it such a file is
    // unknown. Feeding ends here.
    MediaDigest finish(int fd = -1);

    // The media digest of the regular file at `path` (links not followed).
    static MediaDigest ofFile(const std::filesystem::path& path);

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace ferrow
