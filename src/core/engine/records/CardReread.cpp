#include "engine/records/CardReread.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "foundation/ASCII.hpp"
#include "foundation/AlignedBuffer.hpp"

namespace ferrow {

namespace {

namespace fs = std::filesystem;

// Bytes asked for by one read: a direct read waits for the card, so each
// asks for enough to keep the reader busy.
constexpr std::size_t kRereadBytes = 4 * 1024 * 1024;

struct Descriptor {
    int fd = -1;
    explicit Descriptor(int fd) : fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// The parts of a relative path; none when one of them could leave the
// folder or name nothing.
std::optional<std::vector<std::string>> partsOf(const std::string& relative) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        std::string part = relative.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

// Lets go of what the cache holds of the file from `from` on, and reads
// the rest of it through the cache.
void readThroughCache(int fd, std::uint64_t from) {
    (void)::posix_fadvise(fd, static_cast<off_t>(from), 0, POSIX_FADV_DONTNEED);
    (void)::posix_fadvise(fd, static_cast<off_t>(from), 0, POSIX_FADV_SEQUENTIAL);
}

// The SHA-256 of an open regular file's bytes from its start to its end,
// read past the cache where its file system takes direct reads.
CardReread::Reading hashOpenFile(int fd, std::uint64_t size, AlignedBuffer& buffer, const std::function<bool()>& stop,
                                 const std::function<void(std::uint64_t)>& onBytes,
                                 const CardReread::Taker& taker = {}) {
    CardReread::Reading reading;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1) return reading;
    std::vector<unsigned char> plain;
    unsigned char* data = buffer.data();
    std::size_t capacity = buffer.size();
    if (!data) {
        plain.resize(1 << 20);
        data = plain.data();
        capacity = plain.size();
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // Refused where the file system cannot read past its cache (ramfs, some
    // FUSE file systems).
    bool direct = buffer.data() && flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
    reading.way = direct ? CardReread::Way::direct : CardReread::Way::cached;
    if (!direct) readThroughCache(fd, 0);
    std::uint64_t got = 0;
    for (;;) {
        if (stop && stop()) return {};
        std::size_t ask = capacity;
        if (direct) {
            // No more than the file still holds, rounded up to a whole block:
            // a direct read past the end has the kernel zero the rest of the
            // buffer, which for a small file costs more than reading it.
            const std::uint64_t left = size > got ? size - got : 1;
            const std::uint64_t whole =
                (left + AlignedBuffer::kAlignment - 1) / AlignedBuffer::kAlignment * AlignedBuffer::kAlignment;
            ask = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, whole));
        }
        const ssize_t n = ::read(fd, data, ask);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EINVAL && direct) {
                // The file system took the flag but refuses the read, or a
                // short read left the offset off a block: the rest comes
                // through the cache, from where the reading is.
                direct = false;
                if (::fcntl(fd, F_SETFL, flags) != 0) return {};
                reading.way = CardReread::Way::cached;
                readThroughCache(fd, got);
                continue;
            }
            return {};
        }
        if (n == 0) break;
        got += static_cast<std::uint64_t>(n);
        if (EVP_DigestUpdate(sha.get(), data, static_cast<std::size_t>(n)) != 1) return {};
        if (taker.block) taker.block(data, static_cast<std::size_t>(n));
        if (onBytes) onBytes(static_cast<std::uint64_t>(n));
    }
    if (taker.end) {
        if (direct && ::fcntl(fd, F_SETFL, flags) != 0) return {};
        taker.end(fd);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(sha.get(), digest, &length) != 1) return {};
    reading.sha256 = ASCII::lowerHex(digest, length);
    return reading;
}

}  // namespace

std::optional<std::string> CardReread::readNow(const fs::path& folder, const std::string& relative,
                                               const std::function<bool()>& stop) {
    return read(folder, relative, stop).sha256;
}

CardReread::Reading CardReread::read(const fs::path& folder, const std::string& relative,
                                     const std::function<bool()>& stop) {
    AlignedBuffer buffer(kRereadBytes);
    return readTaking(folder, relative, stop, buffer, {}, {});
}

CardReread::Reading CardReread::read(const fs::path& folder, const std::string& relative,
                                     const std::function<bool()>& stop, AlignedBuffer& buffer,
                                     const std::function<void(std::uint64_t)>& onBytes) {
    return readTaking(folder, relative, stop, buffer, onBytes, {});
}

CardReread::Reading CardReread::read(const fs::path& folder, const std::string& relative,
                                     const std::function<bool()>& stop, AlignedBuffer& buffer, const Taker& taker) {
    return readTaking(folder, relative, stop, buffer, {}, taker);
}

CardReread::Reading CardReread::readTaking(const fs::path& folder, const std::string& relative,
                                           const std::function<bool()>& stop, AlignedBuffer& buffer,
                                           const std::function<void(std::uint64_t)>& onBytes, const Taker& taker) {
    const auto parts = partsOf(relative);
    if (!parts) return {};
    Descriptor at(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (at.fd < 0) return {};
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
        const int next = ::openat(at.fd, (*parts)[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return {};
        ::close(at.fd);
        at.fd = next;
    }
    const Descriptor file(::openat(at.fd, parts->back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0) return {};
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return hashOpenFile(file.fd, static_cast<std::uint64_t>(st.st_size), buffer, stop, onBytes, taker);
}

}  // namespace ferrow
