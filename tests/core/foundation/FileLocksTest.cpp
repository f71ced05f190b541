#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "foundation/FileLocks.hpp"
#include "support/TempFolder.hpp"

namespace fs = std::filesystem;
using namespace ferrow;
using ferrow::test::TempFolder;

namespace {

// Whether another thread can take the lock right now.
bool freeForOtherThread(std::recursive_mutex& m) {
    return std::async(std::launch::async, [&] {
               if (!m.try_lock()) return false;
               m.unlock();
               return true;
           }).get();
}

}  // namespace

TEST(FileLocks, StandardizedPathResolvesDotsTextually) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"/a/b/./c.json", "/a/b/c.json"},
        {"/a/b/../c.json", "/a/c.json"},
        {"/a//b/", "/a/b"},
        {"//a/b", "/a/b"},
        {"/../a", "/a"},
    };
    for (const Case& c : cases) EXPECT_EQ(FileLocks::standardizedPath(c.in), c.out) << c.in;
    EXPECT_EQ(FileLocks::standardizedPath("rel/x.json"), (fs::current_path() / "rel/x.json").string());
}

TEST(FileLocks, OneLockPerFileNotPerSpelling) {
    TempFolder tmp;
    fs::create_directories(tmp / "sub");
    fs::create_directory_symlink(tmp / "sub", tmp / "link");
    auto& direct = FileLocks::lock(tmp / "sub/prefs.json");
    EXPECT_EQ(&direct, &FileLocks::lock(tmp / "sub/./x/../prefs.json"));
    // A symbolic link is not followed, so its path has a lock of its own.
    EXPECT_NE(&direct, &FileLocks::lock(tmp / "link/prefs.json"));
    EXPECT_NE(&direct, &FileLocks::lock(tmp / "sub/other.json"));
}

TEST(FileLocks, WithLockIsReentrantPassesResultsAndReleasesOnThrow) {
    TempFolder tmp;
    const fs::path file = tmp / "ledger.json";
    auto& m = FileLocks::lock(file);

    int inner = FileLocks::withLock(file, [&] {
        EXPECT_FALSE(freeForOtherThread(m));
        // The same thread takes the lock again without blocking itself.
        return FileLocks::withLock(tmp / "./ledger.json", [] { return 42; });
    });
    EXPECT_EQ(inner, 42);
    EXPECT_TRUE(freeForOtherThread(m));

    EXPECT_THROW(FileLocks::withLock(file, []() -> int { throw std::runtime_error("body failed"); }),
                 std::runtime_error);
    EXPECT_TRUE(freeForOtherThread(m));

    // Another file's lock stays free while this one is held.
    FileLocks::withLock(file, [&] { EXPECT_TRUE(freeForOtherThread(FileLocks::lock(tmp / "prefs.json"))); });
}
