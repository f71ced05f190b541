/*
 * Reads a file once and derives SHA-256, MD5 and the media digest from the same blocks, so all
 * three describe the same bytes. The file's identity is taken by path before the open, from the
 * descriptor, and by path again after the read; digests are handed out only when these agree.
 */
#include "engine/copy/StampedFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "foundation/StreamDigest.hpp"
#include "metadata/MediaPayload.hpp"

namespace ferrow {

std::optional<StampedFile> StampedFile::read(const std::filesystem::path& path, const std::function<bool()>& stop) {
    const std::optional<FileIdentity> before = FileIdentity::of(path);
    if (!before) return std::nullopt;
    StampedFile out{*before, std::nullopt, {}};
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && FileIdentity::of(st) == *before) {
        StreamDigest sha256(StreamDigest::Kind::sha256), md5(StreamDigest::Kind::md5);
        MediaPayload media;
        std::vector<unsigned char> block(1 << 20);
        bool whole = true;
        for (;;) {
            if (stop && stop()) {
                whole = false;
                break;
            }
            const ssize_t n = ::read(fd, block.data(), block.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) whole = false;
            // End of file and a read error both leave the loop here; the flag cleared just above
            // tells them apart, so digests of a partial read are never returned.
            if (n <= 0) break;
            const auto size = static_cast<std::size_t>(n);
            sha256.update(block.data(), size);
            md5.update(block.data(), size);
            media.update(block.data(), size);
        }
        PackedContentHash hash;
        if (whole && sha256.finish(hash.sha256.data(), hash.sha256.size()) && md5.finish(hash.md5.data(), hash.md5.size())) {
            // This takes the descriptor, so it has to run before the close.
            const MediaDigest invariant = media.finish(fd);
            if (FileIdentity::of(path) == *before) {
                out.hash = hash;
                out.media = invariant;
            }
        }
    }
    ::close(fd);
    return out;
}

}  // namespace ferrow
