// The long-lived exiftool with several workers: commands of several threads
// run side by side, a worker whose command overran is replaced while the
// others keep their tools, and every command is counted and can be kept.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <map>
#include <cerrno>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "metadata/ExifToolCache.hpp"
#include "metadata/StayOpenExifTool.hpp"
#include "support/Eventually.hpp"
#include "support/MediaFixtures.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using namespace ferrow::test;

namespace {

bool poolToolGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

class ExifToolPoolTest : public ::testing::Test {
protected:
    void SetUp() override { fixTimeZone(); }
    TempFolder tree;
};

}  // namespace

// A read that hangs in one worker holds up nobody: another thread's read is
// answered by a second worker while the first is still busy.
TEST_F(ExifToolPoolTest, CommandsOfSeveralThreadsRunSideBySide) {
    const std::string good = taggedJPEG(tree / "good.jpg", {"-Make=Good"});
    // exiftool spends minutes making sure a huge file holds only zeros.
    const std::string stalled = tree.sizedFile("stalled.jpg", 1ULL << 40);
    std::stop_source stop;
    const StayOpenExifTool pool(kExifTool, stop.get_token(), 2);
    EXPECT_EQ(pool.workers(), 2);

    std::atomic<bool> slowDone{false};
    std::jthread slow([&] {
        EXPECT_EQ(pool.s3({"-s3", "-Make"}, stalled, 300), std::nullopt);
        slowDone = true;
    });
    ASSERT_TRUE(eventually([&] { return pool.busyWorkers() == 1; }));
    EXPECT_EQ(pool.s3({"-s3", "-Make"}, good, 60), "Good");
    EXPECT_FALSE(slowDone.load());
    EXPECT_EQ(pool.pids().size(), 2u);
    stop.request_stop();
    slow.join();
    EXPECT_EQ(pool.processesStarted(), 2);
}

// The threads that send commands come and go (a batch's helpers end with
// their batch); a tool started for one of them serves the others on, and is
// not killed in the middle of their commands when that thread ends.
TEST_F(ExifToolPoolTest, AToolOutlivesTheThreadThatFirstAskedForIt) {
    const std::string good = taggedJPEG(tree / "good.jpg", {"-Make=Good"});
    const StayOpenExifTool pool(kExifTool, {}, 1);
    std::string first;
    std::thread([&] { first = pool.make(good); }).join();
    ASSERT_EQ(first, "Good");
    const pid_t tool = pool.pid();
    ASSERT_GT(tool, 0);
    // A tool killed with that thread is gone within moments: keep asking a
    // while.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) ASSERT_EQ(pool.make(good), "Good");
    EXPECT_EQ(pool.processesStarted(), 1);
    EXPECT_EQ(pool.pid(), tool);
}

TEST_F(ExifToolPoolTest, AWorkerThatTimedOutIsReplacedAndTheOthersKeepTheirTools) {
    const std::string good = taggedJPEG(tree / "good.jpg", {"-Make=Good"});
    const std::string stalled = tree.sizedFile("stalled.jpg", 1ULL << 40);
    const StayOpenExifTool pool(kExifTool, {}, 2);
    ASSERT_EQ(pool.make(good), "Good");
    ASSERT_EQ(pool.pids().size(), 1u);
    const pid_t first = pool.pids().front();

    // The running tool takes the hanging read; the read beside it starts
    // the second worker's tool. The overrun is long enough for a loaded
    // machine to start that tool before the first one is killed.
    std::jthread slow([&] { EXPECT_EQ(pool.s3({"-s3", "-Make"}, stalled, 15), std::nullopt); });
    ASSERT_TRUE(eventually([&] { return pool.busyWorkers() == 1; }));
    EXPECT_EQ(pool.make(good), "Good");
    ASSERT_EQ(pool.pids().size(), 2u);
    slow.join();

    // The overrun killed the first tool only.
    EXPECT_TRUE(poolToolGone(first));
    ASSERT_EQ(pool.pids().size(), 1u);
    const pid_t second = pool.pids().front();
    EXPECT_NE(second, first);
    EXPECT_EQ(pool.processesStarted(), 2);
    // The surviving tool serves the next read; a read beside a busy one
    // starts a fresh tool in the place of the one that overran.
    EXPECT_EQ(pool.stillSerial(good), "");
    EXPECT_EQ(pool.processesStarted(), 2);
    std::stop_source stop;
    const StayOpenExifTool* shared = &pool;
    std::jthread again([&] { EXPECT_EQ(shared->s3({"-s3", "-Make"}, stalled, 10), std::nullopt); });
    ASSERT_TRUE(eventually([&] { return pool.busyWorkers() == 1; }));
    EXPECT_EQ(pool.make(good), "Good");
    again.join();
    EXPECT_EQ(pool.processesStarted(), 3);
}

// The cache shares a card's files out to the workers, a batch each, and reads
// each file once: as many commands as batches.
TEST_F(ExifToolPoolTest, TheCacheReadsEachFileOnceAcrossTheWorkers) {
    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i)
        files.push_back(taggedJPEG(tree / ("DJI_" + std::to_string(1000 + i) + ".JPG"),
                                   {"-Make=DJI", "-ExifIFD:SerialNumber=SN" + std::to_string(1000 + i)}));
    const auto pool = std::make_shared<StayOpenExifTool>(kExifTool, std::stop_token{}, 4);
    pool->keepCommands();
    const ExifToolCache cache(pool);
    cache.prefetch(files);
    for (const std::string& f : files) {
        EXPECT_EQ(cache.make(f), "DJI");
        EXPECT_EQ(cache.stillSerial(f), "SN" + f.substr(f.size() - 8, 4));
    }
    const auto commands = pool->commandsKept();
    EXPECT_EQ(commands.size(), 4u);
    std::map<std::string, int> readsOf;
    for (const auto& command : commands)
        for (const std::string& a : command)
            if (a.rfind(tree.path().string(), 0) == 0) ++readsOf[a];
    EXPECT_EQ(readsOf.size(), files.size());
    for (const auto& [file, reads] : readsOf) EXPECT_EQ(reads, 1) << file;
    EXPECT_EQ(pool->commandsRun(), 4);
}

// Warmed up, the workers asked for have their tools running before any
// command needs them, started on the tools' own thread (so they outlive the
// warming threads), and the commands that follow start none; no more are
// started than asked for, nor by a finished pool.
TEST_F(ExifToolPoolTest, AWarmedPoolHasItsToolsRunningBeforeTheFirstCommands) {
    const std::string good = taggedJPEG(tree / "good.jpg", {"-Make=Good"});
    StayOpenExifTool pool(kExifTool, {}, 3);
    pool.warmUp(5);
    ASSERT_TRUE(eventually([&] { return pool.pids().size() == 3u && pool.busyWorkers() == 0; }));
    const std::vector<pid_t> pids = pool.pids();
    std::vector<std::jthread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] { EXPECT_EQ(pool.s3({"-s3", "-Make"}, good, 60), "Good"); });
    readers.clear();
    EXPECT_EQ(pool.processesStarted(), 3);
    EXPECT_EQ(pool.pids(), pids);
    for (pid_t pid : pids) EXPECT_FALSE(poolToolGone(pid));

    StayOpenExifTool few(kExifTool, {}, 4);
    EXPECT_EQ(few.make(good), "Good");
    few.warmUp(2);
    ASSERT_TRUE(eventually([&] { return few.pids().size() == 2u && few.busyWorkers() == 0; }));
    EXPECT_EQ(few.processesStarted(), 2);
    // Asked again for more, it starts only those it lacks.
    few.warmUp(3);
    ASSERT_TRUE(eventually([&] { return few.pids().size() == 3u && few.busyWorkers() == 0; }));
    EXPECT_EQ(few.processesStarted(), 3);

    StayOpenExifTool finished(kExifTool, {}, 2);
    finished.finish();
    finished.warmUp(2);
    EXPECT_EQ(finished.processesStarted(), 0);
    EXPECT_TRUE(finished.pids().empty());
}
