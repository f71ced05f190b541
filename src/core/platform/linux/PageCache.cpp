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

// Counted through a shared mapping of the file, a window at a time: mincore
// tells which of the mapping's pages the cache holds. A mapping of a file on
// a stacked file system (overlayfs) maps the file beneath it, whose pages
// are the ones that matter.
long mincorePages(int fd, std::uint64_t size) {
    if (size == 0) return 0;
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    constexpr std::uint64_t kWindow = std::uint64_t{1} << 30;
    std::vector<unsigned char> vector;
    long count = 0;
    for (std::uint64_t at = 0; at < size; at += kWindow) {
        const std::uint64_t length = std::min(kWindow, size - at);
        void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(at));
        if (map == MAP_FAILED) return -1;
        vector.assign((length + page - 1) / page, 0);
        const int ok = ::mincore(map, length, vector.data());
        ::munmap(map, length);
        if (ok != 0) return -1;
        for (unsigned char r : vector) count += (r & 1);
    }
    return count;
}

}  // namespace

long resident(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    if (S_ISBLK(st.st_mode)) {
        // A whole card's device: counted without mapping it where the
        // kernel can.
        if (const long n = cachestatPages(fd); n >= 0) return n;
        std::uint64_t bytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) return -1;
        return mincorePages(fd, bytes);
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
    // Dirty pages were only sent to be written: once written they can go.
    (void)::fdatasync(fd);
    if (::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) return false;
    return resident(fd) == 0;
}

}  // namespace ferrow::PageCache
