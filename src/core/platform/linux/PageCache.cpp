#include "platform/PageCache.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

namespace ferrow::PageCache {

namespace {

// cachestat(2) (Linux 6.5): counts the cached pages of a range without
// mapping it. Spelled out here for the C libraries that do not have it yet.
#ifndef __NR_cachestat
#define __NR_cachestat 451
#endif
struct CachestatRange {
    std::uint64_t off;
    std::uint64_t len;
};
struct Cachestat {
    std::uint64_t nr_cache;
    std::uint64_t nr_dirty;
    std::uint64_t nr_writeback;
    std::uint64_t nr_evicted;
    std::uint64_t nr_recently_evicted;
};

long cachestatPages(int fd) {
    CachestatRange range{0, 0};  // 0: to the end
    Cachestat stat{};
    if (::syscall(__NR_cachestat, fd, &range, &stat, 0) != 0) return -1;
    return static_cast<long>(stat.nr_cache);
}

// Visits, a window at a time, which pages of the file's first `size` bytes
// the cache holds (mincore over a shared mapping): `page(index, held)`. A
// mapping of a file on a stacked file system (overlayfs) maps the file
// beneath it, whose pages are the ones that matter. False when the file
// cannot be mapped.
template <class Page>
bool eachPage(int fd, std::uint64_t size, Page page) {
    const std::uint64_t pageBytes = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    constexpr std::uint64_t kWindow = std::uint64_t{1} << 30;
    std::vector<unsigned char> vector;
    for (std::uint64_t at = 0; at < size; at += kWindow) {
        const std::uint64_t length = std::min(kWindow, size - at);
        void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(at));
        if (map == MAP_FAILED) return false;
        vector.assign((length + pageBytes - 1) / pageBytes, 0);
        const int ok = ::mincore(map, length, vector.data());
        ::munmap(map, length);
        if (ok != 0) return false;
        const std::uint64_t first = at / pageBytes;
        for (std::size_t i = 0; i < vector.size(); ++i) page(first + i, (vector[i] & 1) != 0);
    }
    return true;
}

long mincorePages(int fd, std::uint64_t size) {
    long count = 0;
    if (!eachPage(fd, size, [&](std::uint64_t, bool held) { count += held ? 1 : 0; })) return -1;
    return count;
}

// The bytes whose pages are counted: a regular file's size, a block
// device's; none for anything else.
std::optional<std::uint64_t> extentOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    if (S_ISREG(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
    std::uint64_t bytes = 0;
    if (S_ISBLK(st.st_mode) && ::ioctl(fd, BLKGETSIZE64, &bytes) == 0) return bytes;
    return std::nullopt;
}

// Waits between two looks at what stayed: a page being read in (by the
// kernel's read-ahead, or another reader of the card) is locked until its
// read ends, and cannot be let go before.
constexpr int kLooks = 10;
void pause(int look) { ::usleep(static_cast<useconds_t>(1000) << std::min(look, 8)); }

}  // namespace

long resident(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    if (S_ISBLK(st.st_mode)) {
        // A whole card's device: counted without mapping it where the
        // kernel can.
        if (const long n = cachestatPages(fd); n >= 0) return n;
        const std::optional<std::uint64_t> bytes = extentOf(fd);
        return bytes ? mincorePages(fd, *bytes) : -1;
    }
    if (!S_ISREG(st.st_mode)) return -1;
    if (const long n = mincorePages(fd, static_cast<std::uint64_t>(st.st_size)); n >= 0) return n;
    // A file that cannot be mapped (a FUSE file served without the cache):
    // its own mapping's count.
    return cachestatPages(fd);
}

bool release(int fd) {
    if (::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) return false;
    if (resident(fd) == 0) return true;
    // Some pages stayed or came back meanwhile. A page once seen absent
    // holds, from then on, only what was read from the device after that
    // moment (or written since): it no longer counts. Every page must be
    // seen absent at least once; one that never is (mapped, locked, dirty
    // for good) keeps what was there before, and the file is not let go.
    const std::optional<std::uint64_t> bytes = extentOf(fd);
    if (!bytes) return false;
    const std::uint64_t pageBytes = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::vector<bool> seenAbsent((*bytes + pageBytes - 1) / pageBytes, false);
    for (int look = 0; look < kLooks; ++look) {
        bool all = true;
        const bool counted = eachPage(fd, *bytes, [&](std::uint64_t index, bool held) {
            if (index >= seenAbsent.size()) return;
            if (!held) seenAbsent[index] = true;
            all = all && seenAbsent[index];
        });
        // Without a mapping only a count can tell, and only none will do.
        if (!counted) return resident(fd) == 0;
        if (all) return true;
        pause(look);
        // Dirty pages were only sent to be written: once written they can go.
        (void)::fdatasync(fd);
        if (::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) return false;
    }
    return false;
}

}  // namespace ferrow::PageCache
