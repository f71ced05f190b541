#include "platform/PageCache.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/Requirement.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

struct OpenFile {
    int fd;
    explicit OpenFile(const fs::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

// A file being read through the cache by someone else while it is let go:
// the pages that reader brings back were read from the disk after they were
// seen gone, and do not keep the file from counting as let go.
TEST(PageCache, PagesAnotherReaderBringsBackMeanwhileDoNotCount) {
    TempFolder t;
    const fs::path file = t.file("C0001.MP4", std::string(48 << 20, 'r'));
    const OpenFile open(file);
    ASSERT_GE(open.fd, 0);
    std::atomic<bool> done{false};
    std::atomic<long> reads{0};
    // Readers all over the file at once, as a card's other readers are:
    // whatever is let go comes back at once.
    std::vector<std::thread> readers;
    for (unsigned r = 0; r < 4; ++r) {
        readers.emplace_back([&, r] {
            const OpenFile again(file);
            std::vector<char> block(64 << 10);
            std::uint64_t x = 0x9e3779b97f4a7c15ULL * (r + 1);
            while (!done) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                const off_t at = static_cast<off_t>((x % (48 << 4)) * (64 << 10));
                if (::pread(again.fd, block.data(), block.size(), at) > 0) ++reads;
            }
        });
    }
    // The readers are under way.
    while (reads.load() < 1000) std::this_thread::yield();
    const bool released = PageCache::release(open.fd);
    done = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_TRUE(released);
}

// A file whose pages cannot go (locked in memory by a mapping) is never
// called let go: its pages hold what was there before.
TEST(PageCache, PagesThatStayKeepAFileFromBeingLetGo) {
    TempFolder t;
    const std::size_t size = 300000;
    const fs::path file = t.file("C0001.MP4", std::string(size, 'h'));
    const OpenFile open(file);
    ASSERT_GE(open.fd, 0);
    void* held = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, open.fd, 0);
    ASSERT_NE(held, MAP_FAILED);
    // Through the system call itself: the address sanitizer makes mlock(3)
    // do nothing.
    if (::syscall(SYS_mlock, held, size) != 0) {
        ::munmap(held, size);
        SKIP_OUTSIDE_CI() << "cannot lock pages in memory here";
    }
    EXPECT_FALSE(PageCache::release(open.fd));
    EXPECT_GT(PageCache::resident(open.fd), 0);
    (void)::syscall(SYS_munlock, held, size);
    ::munmap(held, size);
    EXPECT_TRUE(PageCache::release(open.fd));
    EXPECT_EQ(PageCache::resident(open.fd), 0);
}

}  // namespace
}  // namespace ferrow
