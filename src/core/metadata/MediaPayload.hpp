#pragma once
// The SHA-256 of a file's media, taken from its bytes as they are read in
// order (in blocks of any size): the bytes that rewriting the file's
// metadata (exiftool) never touches, so that a stamped copy can be proved to
// hold the footage of the file it was stamped from.
//
// What counts as the media is told from the file's first bytes:
// - ISO base media (MP4, MOV, LRF, OSV, HEIF/HEIC): the payload of every
//   top-level "mdat" box, in order (64-bit sizes; size 0 runs to the end);
// - JPEG: the bytes from the first SOS marker through the EOI that ends the
//   primary image (scans and the tables between them; nothing before, no
//   trailer after);
// - TIFF (DNG and other TIFF-based raw files): the image strips and tiles of
//   every image directory, in the order the directories are linked; RAF: the
//   embedded JPEG's scans, then the raw data. Their places are written in the
//   file's directories, which may lie after the data: they are read at those
//   places from the open file once the stream has ended, so such a file is
//   read twice (the second read usually from the page cache).
// Anything else, a structure that does not add up (a box or segment running
// past the end, sizes too small, offsets outside the file, no media found)
// or a stream that ends early, is "unknown": never a digest of something
// else. A file of a kind metadata is never written into is digested whole by
// the caller, not here.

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
