#include "engine/copy/StampedFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "metadata/MediaPayload.hpp"

namespace ferrow {

namespace {

class StampDigest {
public:
    explicit StampDigest(const EVP_MD* md) : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), md, nullptr) == 1;
    }
    void update(const unsigned char* data, std::size_t n) {
        if (ok_) ok_ = EVP_DigestUpdate(ctx_.get(), data, n) == 1;
    }
    template <std::size_t N>
    bool finish(std::array<std::uint8_t, N>& out) {
        unsigned int length = 0;
        return ok_ && EVP_DigestFinal_ex(ctx_.get(), out.data(), &length) == 1 && length == N;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
    bool ok_ = false;
};

}  // namespace

std::optional<StampedFile> StampedFile::read(const std::filesystem::path& path) {
    const std::optional<FileIdentity> before = FileIdentity::of(path);
    if (!before) return std::nullopt;
    StampedFile out{*before, std::nullopt, {}};
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && FileIdentity::of(st) == *before) {
        StampDigest sha256(EVP_sha256()), md5(EVP_md5());
        MediaPayload media;
        std::vector<unsigned char> block(1 << 20);
        bool whole = true;
        for (;;) {
            const ssize_t n = ::read(fd, block.data(), block.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) whole = false;
            if (n <= 0) break;
            const auto size = static_cast<std::size_t>(n);
            sha256.update(block.data(), size);
            md5.update(block.data(), size);
            media.update(block.data(), size);
        }
        PackedContentHash hash;
        if (whole && sha256.finish(hash.sha256) && md5.finish(hash.md5)) {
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
