#include "engine/records/CardReread.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "foundation/ASCII.hpp"
#include "foundation/AlignedBuffer.hpp"
#include "platform/FuseSources.hpp"
#include "platform/PageCache.hpp"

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

bool heldInMemory(int fd) {
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0) return false;
    const auto type = static_cast<unsigned long>(info.f_type);
    return type == TMPFS_MAGIC || type == RAMFS_MAGIC;
}

// One file of a FUSE file system is read at a time: what the cache holds of
// the card's image or device is let go and shown gone for each file, which
// the reads of another would refill meanwhile.
std::mutex& fuseReads(dev_t device) {
    static std::mutex lock;
    static auto* locks = new std::map<dev_t, std::unique_ptr<std::mutex>>;
    std::lock_guard<std::mutex> guard(lock);
    std::unique_ptr<std::mutex>& one = (*locks)[device];
    if (!one) one = std::make_unique<std::mutex>();
    return *one;
}

// When each image or device a FUSE file system reads from was last let go
// whole: the moment that release began, after which every page it holds
// was read from the device (each was seen gone meanwhile).
using Steady = std::chrono::steady_clock;
std::mutex releasedLock;
std::map<std::pair<dev_t, ino_t>, Steady::time_point>& released() {
    static auto* when = new std::map<std::pair<dev_t, ino_t>, Steady::time_point>;
    return *when;
}

// Lets go of what the cache holds of one source of a FUSE file system,
// unless that was done after every earlier read of the card had ended.
bool releaseSource(int source, std::optional<Steady::time_point> firstReadsEndedBy) {
    struct stat st {};
    if (::fstat(source, &st) != 0) return false;
    const std::pair<dev_t, ino_t> key{S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev, S_ISBLK(st.st_mode) ? 0 : st.st_ino};
    if (firstReadsEndedBy) {
        std::lock_guard<std::mutex> guard(releasedLock);
        const auto it = released().find(key);
        if (it != released().end() && it->second >= *firstReadsEndedBy) return true;
    }
    const Steady::time_point began = Steady::now();
    if (!PageCache::release(source)) return false;
    std::lock_guard<std::mutex> guard(releasedLock);
    Steady::time_point& last = released()[key];
    last = std::max(last, began);
    return true;
}

// Lets go of every page the cache holds of the file and, on FUSE, of what
// its file system reads it from; true once each page was seen gone: every
// page cached since was read from the device after that. What the FUSE file
// system reads from goes first: a page of the FUSE file filled afterwards is
// then served from what was read from the device.
bool letGo(int fd, const FuseSources* sources,
           std::optional<std::chrono::steady_clock::time_point> firstReadsEndedBy = std::nullopt) {
    if (sources)
        for (const int source : sources->fds())
            if (!releaseSource(source, firstReadsEndedBy)) return false;
    return PageCache::release(fd);
}

// The SHA-256 of an open regular file's bytes from its start to its end,
// read past the cache where its file system takes direct reads. The caller
// has let go of what the cache held of it: whatever is cached from then on
// comes from the device.
CardReread::Reading hashOpenFile(int fd, std::uint64_t size, AlignedBuffer& buffer, const std::function<bool()>& stop,
                                 const std::function<void(std::uint64_t)>& onBytes, CardReread::Way way,
                                 const CardReread::Taker& taker) {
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
    // FUSE file systems): read through it, which now fills it from the
    // device.
    bool direct = way == CardReread::Way::device && buffer.data() && flags >= 0 &&
                  ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
    reading.direct = direct;
    if (!direct) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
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
                // through the cache, which held nothing of the file when the
                // reading began.
                direct = false;
                reading.direct = false;
                if (::fcntl(fd, F_SETFL, flags) != 0) return {};
                (void)::posix_fadvise(fd, static_cast<off_t>(got), 0, POSIX_FADV_SEQUENTIAL);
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
        if (reading.direct && ::fcntl(fd, F_SETFL, flags) != 0) return {};
        taker.end(fd);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(sha.get(), digest, &length) != 1) return {};
    reading.sha256 = ASCII::lowerHex(digest, length);
    reading.way = way;
    // Read through the cache: what it now holds of the file is let go, so
    // that the reading takes no memory from the rest of the run.
    if ((!reading.direct || taker.end) && way == CardReread::Way::device)
        (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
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
    return readTaking(folder, relative, stop, buffer, {}, {}, std::nullopt);
}

CardReread::Reading CardReread::read(const fs::path& folder, const std::string& relative,
                                     const std::function<bool()>& stop, AlignedBuffer& buffer,
                                     const std::function<void(std::uint64_t)>& onBytes,
                                     std::optional<std::chrono::steady_clock::time_point> firstReadsEndedBy) {
    return readTaking(folder, relative, stop, buffer, onBytes, {}, firstReadsEndedBy);
}

CardReread::Reading CardReread::read(const fs::path& folder, const std::string& relative,
                                     const std::function<bool()>& stop, AlignedBuffer& buffer, const Taker& taker,
                                     std::optional<std::chrono::steady_clock::time_point> firstReadsEndedBy) {
    return readTaking(folder, relative, stop, buffer, {}, taker, firstReadsEndedBy);
}

namespace {

// The regular file at `relative` below `folder`, opened one name at a time,
// none of them followed if it is a link; -1 for anything else.
int openCardFile(const fs::path& folder, const std::string& relative, struct stat& st) {
    const auto parts = partsOf(relative);
    if (!parts) return -1;
    Descriptor at(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (at.fd < 0) return -1;
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
        const int next = ::openat(at.fd, (*parts)[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return -1;
        ::close(at.fd);
        at.fd = next;
    }
    const int fd = ::openat(at.fd, parts->back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

CardReread::Reading CardReread::readTaking(const fs::path& folder, const std::string& relative,
                                           const std::function<bool()>& stop, AlignedBuffer& buffer,
                                           const std::function<void(std::uint64_t)>& onBytes, const Taker& taker,
                                           std::optional<std::chrono::steady_clock::time_point> firstReadsEndedBy) {
    struct stat st {};
    const Descriptor file(openCardFile(folder, relative, st));
    if (file.fd < 0) return {};
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (heldInMemory(file.fd)) return hashOpenFile(file.fd, size, buffer, stop, onBytes, Way::memory, taker);
    if (!FuseSources::onFuse(file.fd)) {
        if (!letGo(file.fd, nullptr)) return {std::nullopt, Way::unreached, false};
        return hashOpenFile(file.fd, size, buffer, stop, onBytes, Way::device, taker);
    }
    // Asked with the file open: a passthrough holds the file beneath it
    // open only while it is.
    const std::lock_guard<std::mutex> one(fuseReads(st.st_dev));
    const std::optional<FuseSources> sources = FuseSources::of(file.fd);
    if (!sources || !letGo(file.fd, &*sources, firstReadsEndedBy)) return {std::nullopt, Way::unreached, false};
    return hashOpenFile(file.fd, size, buffer, stop, onBytes, Way::device, taker);
}

bool CardReread::letGoOf(const fs::path& folder, const std::string& relative) {
    struct stat st {};
    const Descriptor file(openCardFile(folder, relative, st));
    if (file.fd < 0) return false;
    if (heldInMemory(file.fd)) return true;
    if (!FuseSources::onFuse(file.fd)) return letGo(file.fd, nullptr);
    const std::lock_guard<std::mutex> one(fuseReads(st.st_dev));
    const std::optional<FuseSources> sources = FuseSources::of(file.fd);
    return sources && letGo(file.fd, &*sources);
}

}  // namespace ferrow
