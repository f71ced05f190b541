/*
 * Checks how volume folders are listed, how a hanging scan is contained and how the monitor turns
 * successive scans into arrivals and removals. The monitor compares a scan with the last one that
 * succeeded: the first scan sets the baseline, later differences lead to callbacks, and a time-out
 * is reported without touching what is known. One test calls tick() by hand, while others start
 * the monitor, so their callbacks write under a mutex and the tests poll for the outcome.
 */
#include "platform/VolumeMonitor.hpp"
#include "platform/VolumeScan.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/VolumesRoot.hpp"
#include "support/Eventually.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

using Names = std::set<std::string>;
using test::eventually;
using test::TempFolder;

// A scan that answers from a script of results; none stands for a time-out.
struct ScriptedScan {
    // Guards the script, as a started monitor calls the scan from another thread.
    std::mutex m;
    std::deque<std::optional<Names>> script;
    std::optional<Names> last = Names{};
    VolumeMonitor::Scan scan() {
        return [this] {
            std::lock_guard<std::mutex> g(m);
            // Once the script has run out, the last answer repeats, so a final set of names brings
            // no further change.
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
    // Links count by their target: the one to a folder is listed, while those to a file and to
    // nothing are left out.
    EXPECT_EQ(VolumeScan::list(dir / "vols"), (Names{"Macintosh HD", "SD CARD", "TF128_A3S.7"}));
    // A folder that does not exist reads as an empty one.
    EXPECT_EQ(VolumeScan::list(dir / "absent"), Names{});
}

TEST(VolumeScan, AHungListerNeverPilesUpThreads) {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    std::atomic<int> started{0};
    VolumeScan::Guarded guarded(
        [&] {
            int n = ++started;
            // The first lister hangs until the test releases it; a later one answers at once, so
            // the result tells which of them ran.
            if (n == 1) {
                std::unique_lock<std::mutex> g(m);
                cv.wait(g, [&] { return released; });
                return Names{"late"};
            }
            return Names{"CARD"};
        },
        // Long enough for a loaded machine to start the second lister's
        // thread and hear its answer in time.
        2.0);

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(guarded());  // times out
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1990));
    EXPECT_TRUE(guarded.busy());

    t0 = std::chrono::steady_clock::now();
    // While the old lister is busy the call gives up at once: two calls together take under 150 ms
    // instead of 2 s each, and started stays at 1.
    EXPECT_FALSE(guarded());  // the first lister is still stuck: no new thread
    EXPECT_FALSE(guarded());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
    EXPECT_EQ(started.load(), 1);

    {
        std::lock_guard<std::mutex> g(m);
        released = true;
    }
    cv.notify_all();
    // The lister uses locals of this test by reference, so it has to be done before they go.
    ASSERT_TRUE(eventually([&] { return !guarded.busy(); }, 5));
    EXPECT_EQ(guarded(), Names{"CARD"});  // the late result was dropped
    EXPECT_EQ(started.load(), 2);
}

TEST(VolumeMonitor, TickReportsChangesAgainstTheLastSuccessfulScan) {
    ScriptedScan s;
    s.script = {Names{"A", "Z"}, Names{"A", "Z", "C", "B"}, std::nullopt, Names{"B", "C", "D"}, Names{"B", "C", "D"}};
    VolumeMonitor monitor(2.0, s.scan());
    std::vector<std::string> calls;
    int timeouts = 0;
    monitor.onNew = [&](const std::string& n) { calls.push_back("new " + n); };
    monitor.onRemoved = [&](const std::string& n) { calls.push_back("removed " + n); };
    monitor.onScanTimeout = [&] { ++timeouts; };

    EXPECT_EQ(monitor.tick(), VolumeMonitor::Change{});  // never started: this scan is the baseline
    EXPECT_TRUE(calls.empty());

    // Sorted by name, though the script gives C before B.
    EXPECT_EQ(monitor.tick(), (VolumeMonitor::Change{{"B", "C"}, {}}));
    EXPECT_EQ(monitor.tick(), std::nullopt);  // timed out: no change reported, nothing forgotten
    EXPECT_EQ(timeouts, 1);
    EXPECT_EQ(monitor.known(), (Names{"A", "B", "C", "Z"}));

    // Compared with A, B, C and Z from before the time-out: D is new, and A and Z are gone.
    EXPECT_EQ(monitor.tick(), (VolumeMonitor::Change{{"D"}, {"A", "Z"}}));
    EXPECT_EQ(monitor.tick(), VolumeMonitor::Change{});  // unchanged (or unmounted and back within one interval)
    EXPECT_EQ(calls, (std::vector<std::string>{"new B", "new C", "new D", "removed A", "removed Z"}));
}

TEST(VolumeMonitor, ATimedOutBaselineIsEmptySoLaterVolumesAllCountAsNew) {
    ScriptedScan s;
    // The baseline scan times out and leaves nothing known, so A and B of the next scan both count
    // as new. Later scans repeat that answer, which keeps the time-outs at 1 and the list at two
    // names.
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
    // Read without the mutex, which relies on stop() having ended the callbacks.
    EXPECT_EQ(added, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(timeouts.load(), 1);
}

TEST(VolumeMonitor, SeesAVolumeArriveAndLeaveWithinAboutTwoSeconds) {
    TempFolder dir;
    const std::string root = dir.folder("media");
    // Part of the baseline, so it must not show up among the events.
    dir.folder("media/Mounted Before Start");

    VolumeMonitor monitor(2.0, VolumeMonitor::defaultScan([root] { return std::vector<std::string>{root}; }));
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
    // Without this wait the new folder could be made before the first scan and end up in the
    // baseline, with no event.
    ASSERT_TRUE(eventually([&] { return monitor.known().has_value(); }, 5));  // baseline taken

    ::mkdir((root + "/TF128_A3S.7").c_str(), 0755);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return count() == 1; }, 3.0));
    // One 2 s interval plus 0.6 s for the scan and a slow machine.
    EXPECT_LE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2600));

    ::rmdir((root + "/TF128_A3S.7").c_str());
    ASSERT_TRUE(eventually([&] { return count() == 2; }, 3.0));
    monitor.stop();
    EXPECT_EQ(events, (std::vector<std::string>{"new " + root + "/TF128_A3S.7", "removed " + root + "/TF128_A3S.7"}));
}

TEST(VolumeMonitor, WatchesBothRemovableRootsEvenOneCreatedAfterTheStart) {
    // udisks on Fedora, Arch and openSUSE creates /run/media/<user> only at
    // the first mount after boot; Debian and Ubuntu mount under /media/<user>.
    TempFolder dir;
    const std::string base = dir.path().string();
    const std::vector<std::string> roots = VolumesRoot::linuxRoots(base, "pilot");
    ASSERT_EQ(roots, (std::vector<std::string>{base + "/run/media/pilot", base + "/media/pilot"}));
    dir.folder("media/pilot/Old Stick");

    // Only media/pilot exists at this point; the root that is missing adds no names until it
    // appears.
    VolumeMonitor monitor(0.1, VolumeMonitor::defaultScan([base] { return VolumesRoot::linuxRoots(base, "pilot"); }));
    std::mutex m;
    std::vector<std::string> added;
    monitor.onNew = [&](const std::string& n) {
        std::lock_guard<std::mutex> g(m);
        added.push_back(n);
    };
    auto seen = [&] {
        std::lock_guard<std::mutex> g(m);
        return added;
    };
    monitor.start();
    ASSERT_TRUE(eventually([&] { return monitor.known().has_value(); }, 5));
    EXPECT_EQ(monitor.known(), (Names{roots[1] + "/Old Stick"}));

    dir.folder("run/media/pilot/TF128_A3S.7");  // the root and the card arrive together
    ASSERT_TRUE(eventually([&] { return seen().size() == 1; }, 5));
    // Made only after the first card was seen, so the order of the two names is fixed.
    dir.folder("media/pilot/SD CARD");
    ASSERT_TRUE(eventually([&] { return seen().size() == 2; }, 5));
    monitor.stop();
    EXPECT_EQ(seen(), (std::vector<std::string>{roots[0] + "/TF128_A3S.7", roots[1] + "/SD CARD"}));
}

TEST(VolumesRoot, AnOverrideIsTheOnlyRootAndBothPlatformRootsCount) {
    {
        // Holds until the end of the block, after which the platform's own roots apply again; the
        // trailing slash is cut off.
        VolumesRoot::ScopedOverride root("/tmp/ferrow-vols/");
        EXPECT_EQ(VolumesRoot::roots(), std::vector<std::string>{"/tmp/ferrow-vols"});
    }
#if !defined(__APPLE__)
    const std::vector<std::string> platform = VolumesRoot::roots();
    ASSERT_EQ(platform.size(), 2u);
    EXPECT_EQ(platform[0].rfind("/run/media/", 0), 0u);
    EXPECT_EQ(platform[1].rfind("/media/", 0), 0u);
    EXPECT_TRUE(VolumesRoot::contains(platform[0] + "/CARD"));
    EXPECT_TRUE(VolumesRoot::contains(platform[1] + "/CARD"));
    // A root does not contain itself: only what lies below it counts.
    EXPECT_FALSE(VolumesRoot::contains(platform[1]));
    EXPECT_FALSE(VolumesRoot::contains("/mnt/CARD"));
#endif
}

}  // namespace
}  // namespace ferrow
