// Upload markers at the destination, their heartbeat, and the tidy-up of
// "._" files after a run to a local folder.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "engine/upload/DestinationCheck.hpp"
#include "engine/upload/UploadMarkers.hpp"
#include "core/engine/UploadRig.hpp"
#include "support/Eventually.hpp"

using namespace ferrow;
using namespace ferrow::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(UploadMarkersTest, MarkersArriveWithTheirTextWithOrWithoutTrailingSlash) {
    UploadRig rig;
    rig.open();
    // Ends in a slash, which the second write below cuts off to reach the same folder by the other
    // spelling.
    const std::string dest = DestinationCheck::destination(*rig.session, rig.mount / "DCIM");
    const fs::path folder = rig.destRoot / "FPV/pilot-7/CARD/20240501";
    ASSERT_TRUE(UploadMarkers::writeSentinel(*rig.session, dest, UploadMarkers::uploading, "fpv"));
    // The text of a marker is "ferrow ", its own file name and a newline.
    EXPECT_EQ(readFile(folder / ".ferrow.uploading"), "ferrow .ferrow.uploading\n");
    ASSERT_TRUE(UploadMarkers::writeSentinel(*rig.session, dest.substr(0, dest.size() - 1), UploadMarkers::done));
    EXPECT_EQ(readFile(folder / ".ferrow.done"), "ferrow .ferrow.done\n");
    EXPECT_EQ(folderNames(folder), (std::vector<std::string>{".ferrow.done", ".ferrow.uploading"}));
    EXPECT_TRUE(contains(rig.logText(), "] Writing sentinel .ferrow.done…\n"));
    EXPECT_EQ(UploadMarkers::markerPath("a/b/", ".x"), "a/b/.x");
    EXPECT_EQ(UploadMarkers::markerPath("a/b", ".x"), "a/b/.x");

    // Failures are only "info" lines.
    test::writeFile(rig.destRoot / "blocked", "a file where a folder should be");
    // "blocked" is a plain file, so no folder can be made below it and the write has to fail.
    EXPECT_FALSE(UploadMarkers::writeSentinel(*rig.session, rig.localTarget().path("blocked/sub/"),
                                              UploadMarkers::uploading));
    EXPECT_TRUE(contains(rig.logText(), "Warning: failed to write .ferrow.uploading: "));
    UploadRig none;
    none.open(none.settings(std::nullopt));
    EXPECT_FALSE(UploadMarkers::writeSentinel(*none.session, "x/", UploadMarkers::done));
    EXPECT_TRUE(contains(none.logText(), "Warning: failed to write .ferrow.done: no upload destination configured"));

    // Each folder and lane once, in the order first added.
    std::vector<UploadMarkers::MarkerTarget> list;
    // Folder and lane are compared together. The third entry repeats the first and is dropped; the
    // fourth has the folder of the first and the lane of the second but equals neither, so three
    // of the four stay.
    UploadMarkers::addSentinel(list, {"FPV/p/SD1/20240305", "fpv"});
    UploadMarkers::addSentinel(list, {"Pilots/p/SD1/20240305", "pilot"});
    UploadMarkers::addSentinel(list, {"FPV/p/SD1/20240305", "fpv"});
    UploadMarkers::addSentinel(list, {"FPV/p/SD1/20240305", "pilot"});
    EXPECT_EQ(list, (std::vector<UploadMarkers::MarkerTarget>{{"FPV/p/SD1/20240305", "fpv"},
                                                              {"Pilots/p/SD1/20240305", "pilot"},
                                                              {"FPV/p/SD1/20240305", "pilot"}}));
}

namespace {

// The marker lines of a run's log, without their times, in order.
std::vector<std::string> markerLines(const std::string& log) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        // A last line without a newline is still read: end becomes the size, and start then passes
        // it and ends the loop.
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        if (contains(line, "sentinel") || contains(line, "failed to write")) {
            const auto bracket = line.find("] ");
            // Drops the time by cutting after the first "] ". The search for the detail below
            // starts at "failed to write", as the colon of "Warning: " would otherwise be found
            // first: "Warning: failed to write .ferrow.done: reason" becomes "Warning: failed to
            // write .ferrow.done".
            std::string text = bracket == std::string::npos ? line : line.substr(bracket + 2);
            // rclone's detail names the folders of one test run.
            if (const auto detail = text.find(": ", text.find("failed to write")); contains(text, "failed to write") &&
                                                                                  detail != std::string::npos)
                text.resize(detail);
            lines.push_back(text);
        }
        start = end + 1;
    }
    return lines;
}

// Scratch files left below a temporary folder (a process's own scratch
// folder stays while the process runs).
std::vector<std::string> scratchLeft(const fs::path& folder) {
    std::vector<std::string> left;
    // Looks at every depth but counts files only, by names that start with "ferrow-"; a folder of
    // such a name is passed over, though not the files in it.
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (!e.is_directory() && e.path().filename().string().rfind("ferrow-", 0) == 0)
            left.push_back(e.path().filename().string());
    return left;
}

}  // namespace

// Writes four markers in one call, then the same four singly in a second rig, and compares the
// marker lines of the two logs. The single writes give the expected text, so the wording is not
// repeated here.
TEST(UploadMarkersTest, MarkersOfManyFoldersGoUpTogetherAndAreToldAsOneByOne) {
    struct Case {
        const char* name;
        bool blocked;  // the second folder lies below a file: its marker cannot arrive
    };
    for (const Case c : {Case{"all arrive", false}, Case{"one cannot arrive", true}}) {
        SCOPED_TRACE(c.name);
        UploadRig rig;
        rig.open();
        // Scratch files of the markers go to a folder of this test's own.
        const fs::path scratch = rig.root / "tmp";
        fs::create_directories(scratch);
        const char* tmpBefore = std::getenv("TMPDIR");
        // Copied, because the pointer from getenv may no longer hold the old value after setenv.
        // The variable belongs to the whole process, so it is put back before the checks below,
        // where a failed ASSERT would leave the test early.
        const std::string saved = tmpBefore ? tmpBefore : "";
        ::setenv("TMPDIR", scratch.c_str(), 1);

        const RcloneTarget target = rig.localTarget();
        if (c.blocked) test::writeFile(rig.destRoot / "blocked", "a file where a folder should be");
        // The first and third name one folder, with and without the trailing slash, and differ in
        // lane. Both must be told in the log although they lead to the same marker file.
        const std::vector<UploadMarkers::MarkerTarget> targets = {
            {target.path("FPV/p/CARD/20240501") + "/", "fpv"},
            {target.path(c.blocked ? "blocked/sub" : "Pilots/p/CARD/20240501") + "/", "pilot"},
            {target.path("FPV/p/CARD/20240501"), "pilot"},  // the same folder for another lane
            {target.path("360/p/CARD/20240501/PRIVATE/M4ROOT") + "/", "360"}};
        const bool arrived = UploadMarkers::writeSentinels(*rig.session, targets, UploadMarkers::done);
        const std::string log = rig.logText();
        if (tmpBefore) {
            ::setenv("TMPDIR", saved.c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }

        // A marker that did not arrive makes the whole call a failure.
        EXPECT_EQ(arrived, !c.blocked);
        // These lie before and after the folder that may be blocked, so one failure must not keep
        // the other markers from arriving.
        for (const char* folder : {"FPV/p/CARD/20240501", "360/p/CARD/20240501/PRIVATE/M4ROOT"})
            EXPECT_EQ(readFile(rig.destRoot / folder / ".ferrow.done"), "ferrow .ferrow.done\n") << folder;
        if (!c.blocked) {
            EXPECT_EQ(readFile(rig.destRoot / "Pilots/p/CARD/20240501/.ferrow.done"), "ferrow .ferrow.done\n");
        }
        EXPECT_TRUE(scratchLeft(scratch).empty());

        // The log tells exactly what writing each marker on its own tells.
        UploadRig alone;
        alone.open();
        for (const auto& t : targets) {
            UploadMarkers::MarkerTarget here = t;
            // Each rig has its own root: the first rig's prefix is exchanged for that of the
            // second, and the rest of the path, with its slash or without, stays.
            here.dest.replace(0, target.path("").size(), alone.localTarget().path(""));
            // The folder is tested as well as the lane, because the third target is also "pilot".
            // The blocking file has to be there before the write that should fail on it.
            if (c.blocked && t.role == "pilot" && contains(t.dest, "blocked"))
                test::writeFile(alone.destRoot / "blocked", "a file where a folder should be");
            (void)UploadMarkers::writeSentinel(*alone.session, here.dest, UploadMarkers::done, here.role);
        }
        const std::vector<std::string> expected = markerLines(alone.logText());
        // One "Writing sentinel" line for each of the four targets, and one "failed to write" line
        // more when the second is blocked. The fixed count also keeps two empty lists from passing
        // as equal.
        ASSERT_EQ(expected.size(), c.blocked ? 5u : 4u);
        EXPECT_EQ(markerLines(log), expected);
    }
}

TEST(UploadMarkersTest, HeartbeatRewritesUntilStoppedAndNeverAfter) {
    UploadRig rig;
    rig.open();
    const std::string dest = DestinationCheck::destination(*rig.session, rig.mount / "DCIM");
    const fs::path marker = rig.destRoot / "FPV/pilot-7/CARD/20240501/.ferrow.uploading";
    auto beat = UploadMarkers::Heartbeat::start(rig.session, {{dest, "fpv"}}, 0.05);
    EXPECT_GE(rig.eventsOf<EngineEvent::Heartbeat>().size(), 1u);  // one at the start
    // The event at the start comes without waiting, so three events mean that at least two
    // intervals have passed.
    eventually([&] { return rig.eventsOf<EngineEvent::Heartbeat>().size() >= 3; }, 20);
    beat->stop();
    ASSERT_GE(rig.eventsOf<EngineEvent::Heartbeat>().size(), 3u);
    // The marker must have been there once, or its absence after the removal below would prove
    // nothing.
    ASSERT_TRUE(fs::exists(marker));

    // Once stop() has returned nothing rewrites the marker any more.
    fs::remove(marker);
    const auto events = rig.eventsOf<EngineEvent::Heartbeat>().size();
    // Several intervals of 0.05 s fit into this pause, so a beat that was still running would
    // bring the marker back.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(rig.eventsOf<EngineEvent::Heartbeat>().size(), events);

    // Stopping during a long wait ends at once, without a write.
    UploadRig idle;
    idle.open();
    const auto started = std::chrono::steady_clock::now();
    // With an interval of 300 the first wait is still going on when stop() is called. A stop that
    // sat it out would break the 5 s limit, and the single event counted below is the one from the
    // start.
    auto longBeat = UploadMarkers::Heartbeat::start(idle.session, {{dest, "fpv"}}, 300);
    std::this_thread::sleep_for(20ms);
    longBeat->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_FALSE(contains(idle.logText(), "Writing sentinel"));
    EXPECT_EQ(idle.eventsOf<EngineEvent::Heartbeat>().size(), 1u);
}

TEST(UploadMarkersTest, AppleDoubleFilesAreTidiedOnLocalDestinationsOnly) {
    UploadRig rig;
    rig.open();
    const auto target = rig.localTarget();
    // The comma runs create_directories first and drops its result; the path after it is what
    // writeFile gets. This makes "a" and "a/sub" for the files that follow too.
    test::writeFile((fs::create_directories(rig.destRoot / "a/sub"), rig.destRoot / "a/._clip.MP4"), "fork");
    test::writeFile(rig.destRoot / "a/sub/._deep.MP4", "fork");
    test::writeFile(rig.destRoot / "a/clip.MP4", "keep");
    // Has "._" inside its name but not at the start, so it must stay.
    test::writeFile(rig.destRoot / "a/sub/x._y", "keep");
    const int tidied = UploadMarkers::removeAppleDouble(
        *rig.session, {target.path("a") + "/", target.path("a") + "/", target.path("missing")});
    // Two files are removed and three folders given, yet the count is 1: it counts folders, the
    // repeated "a" once and the missing one not at all.
    EXPECT_EQ(tidied, 1);
    EXPECT_FALSE(fs::exists(rig.destRoot / "a/._clip.MP4"));
    EXPECT_FALSE(fs::exists(rig.destRoot / "a/sub/._deep.MP4"));
    EXPECT_TRUE(fs::exists(rig.destRoot / "a/clip.MP4"));
    EXPECT_TRUE(fs::exists(rig.destRoot / "a/sub/x._y"));
    // A folder that does not exist has nothing to tidy and is no news.
    EXPECT_FALSE(contains(rig.logText(), "Note: could not tidy"));

    UploadRig remote;
    // No rclone can be started from this path, so an attempt to tidy would fail. The result 0
    // without a Note shows that a remote destination is passed over quietly.
    remote.open(remote.settings(RcloneTarget{"/nonexistent/rclone", std::nullopt, "frs3:", "b", {}, true, false}));
    EXPECT_EQ(UploadMarkers::removeAppleDouble(*remote.session, {"frs3:b/a"}), 0);
    EXPECT_FALSE(contains(remote.logText(), "Note:"));
}
