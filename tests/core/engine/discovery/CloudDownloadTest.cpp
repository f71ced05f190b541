/*
 * Runs CloudDownload::start on an opened card session, with a fake platform that decides which
 * files are dataless and how much space is free, and with fetch functions supplied by the tests. A
 * null result means there is nothing to download; otherwise join() waits for the end and gives the
 * error text for the user, or nullopt on success. The tests follow a download through its traces:
 * CLOUD lines in the session log, records in its JSONL file and the events it posts. Events can
 * arrive while a fetch is running on another thread, so the fixture keeps them behind a mutex.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "engine/records/CardSession.hpp"
#include "engine/discovery/CloudDownload.hpp"
#include "foundation/UnicodeText.hpp"
#include "support/JSONLines.hpp"
#include "support/TempFolder.hpp"
#include "support/FixedClock.hpp"
#include "support/EngineSetup.hpp"
#include "support/Eventually.hpp"
#include "support/TestSession.hpp"
#include "engine/records/EngineEvent.hpp"

using namespace ferrow;
using namespace std::chrono_literals;

namespace {

// A platform with dataless files (the given paths) and a fixed free space.
class FakeDownloadCloud : public LinuxCloudFileService {
public:
    FakeDownloadCloud(std::set<std::string> dataless, std::uint64_t free) : dataless_(std::move(dataless)), free_(free) {}
    bool isDataless(const std::string& path) override { return dataless_.contains(path); }
    // The path is ignored, so the free space is the same wherever it is asked for.
    std::optional<std::uint64_t> importantUsageCapacity(const std::string&) override { return free_; }

private:
    // Both fields are const after construction, so they can be read from several threads without a
    // lock.
    const std::set<std::string> dataless_;
    const std::uint64_t free_;
};

const std::uint64_t kCloudGB = 1'000'000'000;

// Gives each test its own session, mounted on "folder" in a scratch directory, and collects the
// events that session posts. Tests put their files below "folder" before calling start, because
// the scan happens there.
class CloudDownloadTest : public ::testing::Test {
protected:
    CloudDownloadTest() {
        const EngineSettings settings = test::engineSettings({.staging = t / "staging", .support = t.path()});
        session = test::TestSession{.mount = t / "folder",
                                    .logDir = t / "Logs",
                                    .settings = settings,
                                    .cardName = "Holiday",
                                    .post = [this](const EngineEvent& e) {
                                        std::lock_guard g(lock);
                                        events.push_back(e);
                                    }}
                      .open();
    }

    CloudDownload::Environment env(std::set<std::string> dataless, std::uint64_t free, CloudFiles::Fetch fetch) {
        return {std::make_shared<FakeDownloadCloud>(std::move(dataless), free), std::move(fetch), 0.05};
    }

    std::vector<JSONObject> records(const std::string& event) {
        return test::jsonlRecords(session->jsonlFile(), event);
    }
    // Keeps only the log lines with a CLOUD tag. The offset of 2 skips the "] " that closes the
    // part before it, so the lines can be compared without that part.
    std::vector<std::string> cloudLines() {
        std::vector<std::string> out;
        for (const auto& line : UnicodeText::splitLines(test::readFile(session->logFile())))
            if (auto at = line.find("] CLOUD "); at != std::string::npos) out.push_back(line.substr(at + 2));
        return out;
    }
    // Returns a copy taken under the lock, so a fetch can poll it while further events are being
    // added. The caller must not hold the lock already, since the mutex is not recursive.
    std::vector<EngineEvent::CloudDownload> progress() {
        std::lock_guard g(lock);
        std::vector<EngineEvent::CloudDownload> out;
        for (const auto& e : events)
            if (auto p = e.as<EngineEvent::CloudDownload>()) out.push_back(*p);
        return out;
    }

    // Declared first because the constructor builds the session's paths from it. Being destroyed
    // last, it also outlasts the fixture's own hold on the session.
    test::TempFolder t;
    std::shared_ptr<CardSession> session;
    std::mutex lock;
    std::vector<EngineEvent> events;
};

TEST_F(CloudDownloadTest, FolderWithoutCloudFilesOnlyRecordsTheScan) {
    t.file("folder/DCIM/a.mp4", "1234");
    // The fetch may stay empty because a folder without cloud files never gets as far as fetching.
    EXPECT_EQ(CloudDownload::start(session, t / "folder", env({}, 7 * kCloudGB, {})), nullptr);
    const auto scans = records("folder_cloud_scan");
    ASSERT_EQ(scans.size(), 1u);
    // Compares the record from "files" onward as text, which checks the order of the fields as
    // well as their values and leaves out whatever stands before them.
    EXPECT_EQ(scans[0].dumps().substr(scans[0].dumps().find("\"files\"")),
              R"("files": 1, "stubs": 0, "stub_bytes": 0, "icloud": false, "free_bytes": 7000000000})");
    EXPECT_TRUE(cloudLines().empty());
    EXPECT_TRUE(progress().empty());
}

TEST_F(CloudDownloadTest, TooLittleSpaceIsRefusedAtOnce) {
    t.file("folder/DCIM/.a.mp4.icloud");
    t.file("folder/DCIM/.b.mp4.icloud");
    t.file("folder/DCIM/c.mp4", "12");
    int fetches = 0;
    // The count must stay at 0: a refusal for lack of space has to come before the first fetch.
    auto download = CloudDownload::start(session, t / "folder", env({}, 9 * kCloudGB, [&](auto&&...) { return ++fetches > 0; }));
    ASSERT_NE(download, nullptr);
    // The placeholders have no known size, so the whole shortage is the reserve: 10,737,418,240
    // bytes to keep free less 9,000,000,000 available is 1,737,418,240, shown as 1.7 GB.
    EXPECT_EQ(download->join(), "Not enough free space on this computer to download the cloud files — free at least 1.7 GB "
                                "more, then open the folder again.");
    EXPECT_EQ(cloudLines(), (std::vector<std::string>{
                                "CLOUD ▶ 2 of 3 file(s) (0.0 GB) are stored only in the cloud drive — downloading them before "
                                "the offload; this can take a while.",
                                "CLOUD ✗ Not enough free space on this computer to download them — free at least 1.7 GB more.",
                            }));
    ASSERT_TRUE(download->outcome);
    // The failed files are listed under the names they would have once downloaded, not as
    // .a.mp4.icloud.
    EXPECT_EQ(download->outcome->failed, (std::vector<std::string>{t / "folder/DCIM/a.mp4", t / "folder/DCIM/b.mp4"}));
    EXPECT_EQ(fetches, 0);
    EXPECT_TRUE(records("cloud_download").empty());
}

TEST_F(CloudDownloadTest, SuccessfulDownloadEndsWithEverythingPresent) {
    const std::string a = t.sizedFile("folder/DCIM/a.mp4", 3000);
    const std::string b = t.sizedFile("folder/DCIM/b.mp4", 2000);
    t.file("folder/DCIM/c.mp4", "local");
    // Each file arrives only after the ticker has told some progress.
    auto fetch = [this](const CloudFiles::Stub&, double, const CloudFiles::Cancel&) {
        // No file has finished while the fetches wait here, so the second event must be a tick.
        // That is what makes the count of three further down certain.
        EXPECT_TRUE(test::eventually([&] { return progress().size() >= 2; }));
        return true;
    };
    auto download = CloudDownload::start(session, t / "folder", env({a, b}, 100 * kCloudGB, fetch));
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(download->join(), std::nullopt);

    EXPECT_EQ(cloudLines(), (std::vector<std::string>{
                                "CLOUD ▶ 2 of 3 file(s) (0.0 GB) are stored only in the cloud drive — downloading them before "
                                "the offload; this can take a while.",
                                "CLOUD ✓ all 2 file(s) are on this computer (0 s).",
                            }));
    {
        // This block reads events directly instead of through progress(), so it has to take the
        // lock itself. It ends before progress() is called below, which locks the same mutex.
        std::lock_guard g(lock);
        const auto first = std::find_if(events.begin(), events.end(),
                                        [](const EngineEvent& e) { return e.is<EngineEvent::Status>(); });
        ASSERT_NE(first, events.end());
        const auto* status = first->as<EngineEvent::Status>();
        EXPECT_EQ(status->text, "Downloading 2 file(s) (0.0 GB) from the cloud drive before the offload — this can take a while…");
    }
    const auto p = progress();
    ASSERT_GE(p.size(), 3u) << "start, at least one tick, end";
    // The first event already carries the totals: 0 of 2 files and 0 of 5000 bytes, which is 3000
    // + 2000. The local c.mp4 is not part of them.
    EXPECT_EQ(p.front(), (EngineEvent::CloudDownload{0, 2, 0, 0, 5000, std::nullopt, std::nullopt}));
    const EngineEvent::CloudDownload done{2, 2, 0, 5000, 5000, std::nullopt, 0};
    // The finished state has to turn up among the events but is not required to be the last one.
    EXPECT_NE(std::find(p.begin(), p.end(), done), p.end());
    const auto rec = records("cloud_download");
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].dumps().substr(rec[0].dumps().find("\"files\"")),
              R"("files": 2, "failed": 0, "bytes": 5000, "seconds": 0, "retries": 0})");
}

TEST_F(CloudDownloadTest, FileThatStaysInTheCloudFailsTheJoin) {
    const std::string a = t.sizedFile("folder/a.mov", 10);
    const std::string b = t.sizedFile("folder/b.mov", 30);
    const std::string c = t.sizedFile("folder/c.mov", 20);
    auto fetch = [&](const CloudFiles::Stub& s, double limit, const CloudFiles::Cancel&) {
        EXPECT_EQ(limit, 120);
        // The file c is refused on both attempts, so it uses up its one retry and stays failed,
        // while a and b arrive the first time.
        return s.path != c;
    };
    auto download = CloudDownload::start(session, t / "folder", env({a, b, c}, 100 * kCloudGB, fetch));
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(download->join(), "Could not download 1 file(s) from the cloud drive — check your internet connection and that "
                                "you are signed in to it, then open the folder again.");
    EXPECT_EQ(cloudLines().back(), "CLOUD ✗ 1 file(s) could not be downloaded, e.g. c.mov.");
    const auto rec = records("cloud_download");
    ASSERT_EQ(rec.size(), 1u);
    // "files" counts those that arrived, not those attempted: 2 of the 3. "bytes", however, is the
    // size of all three, 10 + 30 + 20 = 60, with the failed one included.
    EXPECT_EQ(rec[0].getInt("files"), 2);
    EXPECT_EQ(rec[0].getInt("failed"), 1);
    EXPECT_EQ(rec[0].getInt("retries"), 1);
    EXPECT_EQ(rec[0].getInt("bytes"), 60);
}

TEST_F(CloudDownloadTest, CancellingTheSessionStopsTheDownload) {
    std::vector<std::string> stubs;
    for (const char* n : {"a", "b", "c", "d", "e", "f"}) stubs.push_back(t.sizedFile(std::string("folder/") + n, 100));
    // Atomic because fetches may run side by side. It is captured by reference, which holds
    // because join() returns before it goes out of scope.
    std::atomic<int> fetching{0};
    auto fetch = [&fetching](const CloudFiles::Stub&, double, const CloudFiles::Cancel& cancel) {
        // Counted before the wait, so the test can tell that a fetch is really held up and does
        // not cancel before the download has begun.
        ++fetching;
        while (!cancel.isCancelled()) std::this_thread::sleep_for(5ms);
        return false;
    };
    auto download = CloudDownload::start(session, t / "folder",
                                         env(std::set<std::string>(stubs.begin(), stubs.end()), 100 * kCloudGB, fetch));
    ASSERT_NE(download, nullptr);
    // The cancel comes while downloads are under way.
    ASSERT_TRUE(test::eventually([&] { return fetching.load() > 0; }));
    // Only the session is cancelled; the fetches notice because that reaches the Cancel they were
    // handed. If it did not, they would loop on and join() would not return.
    session->cancel();
    EXPECT_EQ(download->join(), "Could not download 6 file(s) from the cloud drive — check your internet connection and that "
                                "you are signed in to it, then open the folder again.");
    // A fetch that returns false after the cancel is not tried again, although a plain failure
    // would be. Files that had not been started still count among the 6 failed.
    EXPECT_EQ(download->outcome->retries, 0);
}

}  // namespace
