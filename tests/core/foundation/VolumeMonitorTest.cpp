/*
 * Exercises the folder listing, the time-out guard around a lister, and the monitor that turns
 * successive scans into arrivals and departures. The listing and arrival tests use temporary
 * folders in place of real mount points, while the others feed in scripted or blocked scans. Where
 * a monitor is started, its callbacks append to a list under a mutex, and the test reads that list
 * without the lock only after stop().
 */
#include "foundation/VolumeMonitor.hpp"
#include "foundation/VolumeScan.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "support/Eventually.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

using Names = std::set<std::string>;
using test::eventually;
using test::TempFolder;

// A scan that answers from a script of results; none stands for a time-out.
struct ScriptedScan {
    std::mutex m;
    std::deque<std::optional<Names>> script;
    // Once the script runs out this answer is repeated, so a running monitor may poll more often
    // than the script has entries and still see no change.
    std::optional<Names> last = Names{};
    // The returned function captures this, so the ScriptedScan has to outlive the monitor that
    // holds it; the tests declare it first.
    VolumeMonitor::Scan scan() {
        return [this] {
            std::lock_guard<std::mutex> g(m);
            if (!script.empty()) {
                last = script.front();
                script.pop_front();
            }
            return last;
        };
    }
};

TEST(VolumeScan, ListsFoldersAndLinksToFoldersButNoDotNames) {
    TempFolder dir;
    dir.folder("vols/TF128_A3S.7");
    dir.folder("vols/SD CARD");
    dir.folder("vols/.Trashes");
    dir.file("vols/notes.txt", "x");
    dir.folder("disk");
    ::symlink((dir / "disk").c_str(), (dir / "vols/Macintosh HD").c_str());
    ::symlink((dir / "vols/notes.txt").c_str(), (dir / "vols/file link").c_str());
    ::symlink((dir / "missing").c_str(), (dir / "vols/broken").c_str());
    // Links are judged by their target: the one to a folder is listed, the one to a file and the
    // dangling one are not. A root that does not exist gives an empty set, not an error.
    EXPECT_EQ(VolumeScan::list(dir / "vols"), (Names{"Macintosh HD", "SD CARD", "TF128_A3S.7"}));
    EXPECT_EQ(VolumeScan::list(dir / "absent"), Names{});
}

TEST(VolumeScan, AHungListerNeverPilesUpThreads) {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    std::atomic<int> started{0};
    VolumeScan::Guarded guarded(
        [&] {
            // Only the first call blocks; a second one would answer at once, so the counter shows
            // whether another lister was started.
            int n = ++started;
            if (n == 1) {
                std::unique_lock<std::mutex> g(m);
                cv.wait(g, [&] { return released; });
                return Names{"late"};
            }
            return Names{"CARD"};
        },
        0.2);

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(guarded());  // times out
    // Just under the 0.2 s limit given to the guard, which shows that the call did wait for the
    // lister.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(190));
    EXPECT_TRUE(guarded.busy());

    t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(guarded());  // the first lister is still stuck: no new thread
    EXPECT_FALSE(guarded());
    // Two full waits would take about 400 ms, so staying under 150 ms shows that a busy guard
    // returns without waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
    EXPECT_EQ(started.load(), 1);

    {
        std::lock_guard<std::mutex> g(m);
        released = true;
    }
    cv.notify_all();
    // The guard has to be free before the next call, which would otherwise come back empty like
    // the two above.
    ASSERT_TRUE(eventually([&] { return !guarded.busy(); }, 5));
    EXPECT_EQ(guarded(), Names{"CARD"});  // the late result was dropped
    EXPECT_EQ(started.load(), 2);
}

TEST(VolumeMonitor, TickReportsChangesAgainstTheLastSuccessfulScan) {
    ScriptedScan s;
    // One answer for each of the five ticks below; the empty one in the middle is the time-out.
    s.script = {Names{"A", "Z"}, Names{"A", "Z", "C", "B"}, std::nullopt, Names{"B", "C", "D"}, Names{"B", "C", "D"}};
    VolumeMonitor monitor(2.0, s.scan());
    std::vector<std::string> calls;
    int timeouts = 0;
    monitor.onNew = [&](const std::string& n) { calls.push_back("new " + n); };
    monitor.onRemoved = [&](const std::string& n) { calls.push_back("removed " + n); };
    monitor.onScanTimeout = [&] { ++timeouts; };

    EXPECT_EQ(monitor.tick(), VolumeMonitor::Change{});  // never started: this scan is the baseline
    EXPECT_TRUE(calls.empty());

    // The script names C before B, but Names is a sorted set, so B is reported first.
    EXPECT_EQ(monitor.tick(), (VolumeMonitor::Change{{"B", "C"}, {}}));
    EXPECT_EQ(monitor.tick(), std::nullopt);  // timed out: no change reported, nothing forgotten
    EXPECT_EQ(timeouts, 1);
    EXPECT_EQ(monitor.known(), (Names{"A", "B", "C", "Z"}));

    // Compared with the known A, B, C and Z and not with the time-out in between: D is new, A and
    // Z are gone. The calls checked below show new names reported before removed ones.
    EXPECT_EQ(monitor.tick(), (VolumeMonitor::Change{{"D"}, {"A", "Z"}}));
    EXPECT_EQ(monitor.tick(), VolumeMonitor::Change{});  // unchanged (or unmounted and back within one interval)
    EXPECT_EQ(calls, (std::vector<std::string>{"new B", "new C", "new D", "removed A", "removed Z"}));
}

TEST(VolumeMonitor, ATimedOutBaselineIsEmptySoLaterVolumesAllCountAsNew) {
    ScriptedScan s;
    s.script = {std::nullopt, Names{"A", "B"}};
    VolumeMonitor monitor(0.05, s.scan());
    std::mutex m;
    std::vector<std::string> added;
    std::atomic<int> timeouts{0};
    monitor.onNew = [&](const std::string& n) {
        std::lock_guard<std::mutex> g(m);
        added.push_back(n);
    };
    monitor.onScanTimeout = [&] { ++timeouts; };
    monitor.start();
    ASSERT_TRUE(eventually(
        [&] {
            std::lock_guard<std::mutex> g(m);
            return added.size() == 2;
        },
        5));
    monitor.stop();
    EXPECT_EQ(added, (std::vector<std::string>{"A", "B"}));
    // The time-out is scripted once and the last answer repeats, so the count stays 1 however many
    // polls have run.
    EXPECT_EQ(timeouts.load(), 1);
}

TEST(VolumeMonitor, SeesAVolumeArriveAndLeaveWithinAboutTwoSeconds) {
    TempFolder dir;
    const std::string root = dir.folder("media");
    // Present before start(), so it belongs to the baseline and must not appear among the events.
    dir.folder("media/Mounted Before Start");

    VolumeMonitor monitor(2.0, VolumeMonitor::defaultScan(root));
    std::mutex m;
    std::vector<std::string> events;
    monitor.onNew = [&](const std::string& n) {
        std::lock_guard<std::mutex> g(m);
        events.push_back("new " + n);
    };
    monitor.onRemoved = [&](const std::string& n) {
        std::lock_guard<std::mutex> g(m);
        events.push_back("removed " + n);
    };
    auto count = [&] {
        std::lock_guard<std::mutex> g(m);
        return events.size();
    };
    monitor.start();
    // A folder made before this point could slip into the baseline and would then never be
    // reported as new.
    ASSERT_TRUE(eventually([&] { return monitor.known().has_value(); }, 5));  // baseline taken

    ::mkdir((root + "/TF128_A3S.7").c_str(), 0755);
    auto t0 = std::chrono::steady_clock::now();
    // The arrival has to be seen before the folder is removed, since a volume that comes and goes
    // between two scans leaves no trace.
    ASSERT_TRUE(eventually([&] { return count() == 1; }, 3.0));
    // One interval of 2 s plus 600 ms of slack for the scan and the scheduler.
    EXPECT_LE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2600));

    ::rmdir((root + "/TF128_A3S.7").c_str());
    ASSERT_TRUE(eventually([&] { return count() == 2; }, 3.0));
    monitor.stop();
    EXPECT_EQ(events, (std::vector<std::string>{"new TF128_A3S.7", "removed TF128_A3S.7"}));
}

}  // namespace
}  // namespace ferrow
