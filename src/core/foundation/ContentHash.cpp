/*
 * Reads a regular file once and feeds each chunk to a SHA-256 and an MD5 context. ofFile opens the
 * path and passes the descriptor to ofOpenFile, which does the reading and has finish turn each
 * context into hex. A failed step or a stop request gives no result at all, so a caller cannot
 * receive one digest without the other.
 */
#include "foundation/ContentHash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "foundation/ASCII.hpp"

namespace ferrow {

namespace {

using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::optional<std::string> finish(EVP_MD_CTX* ctx) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx, digest, &length) != 1) return std::nullopt;
    return ASCII::lowerHex(digest, length);
}

// Owns the descriptor that ofFile opens, because ofOpenFile leaves closing to its caller.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::optional<ContentHash> ContentHash::ofFile(const std::filesystem::path& path, const std::function<bool()>& stop) {
    Fd file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (file.fd < 0) return std::nullopt;
    return ofOpenFile(file.fd, stop);
}

std::optional<ContentHash> ContentHash::ofOpenFile(int fd, const std::function<bool()>& stop) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    Context sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    Context md5(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!sha || !md5 || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) != 1)
        return std::nullopt;
    // A small file is read whole into a buffer its own size: a megabyte
    // made and cleared for each of thousands of small files costs more
    // than reading them.
    const auto wanted = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 1;
    // A 10,000-byte file gets 10,001 bytes, an empty one 4,096 and a 5 MB one the cap of
    // 1,048,576. The size only tunes the buffer: the loop reads to end of file, so a file that
    // grew after fstat is still hashed to its end.
    std::vector<unsigned char> buffer(std::clamp<std::size_t>(wanted, 4096, 1 << 20));
    for (;;) {
        if (stop && stop()) return std::nullopt;
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            // A signal came before any byte was read; the retry passes the stop check again.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        const auto size = static_cast<std::size_t>(n);
        if (EVP_DigestUpdate(sha.get(), buffer.data(), size) != 1 || EVP_DigestUpdate(md5.get(), buffer.data(), size) != 1)
            return std::nullopt;
    }
    auto shaText = finish(sha.get());
    auto md5Text = finish(md5.get());
    if (!shaText || !md5Text) return std::nullopt;
    return ContentHash{std::move(*shaText), std::move(*md5Text)};
}

}  // namespace ferrow
