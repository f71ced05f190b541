/*
 * Checks what a folder watch says about paths below its root after one real change on disk. In the
 * first test a fresh folder with three clips is built for each case, the watch is started, one
 * action runs, and then paths relative to the watched folder are asked about. The second test asks
 * whether the watch itself still stands.
 */
#include "platform/TreeWatch.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// What the watch tells of each entry after one thing was done below it:
// every way of changing what a name holds counts, reading does not, and a
// change counts only for what it touched.
TEST(TreeWatch, TellsEveryChangeOfWhatANameHoldsAndNothingElse) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root)> act;
        // Relative to DCIM. A clip in neither list is not checked: "its time set" says nothing of
        // C.MP4.
        std::vector<std::string> changed;
        std::vector<std::string> unchanged;
    };
    const std::vector<Case> cases{
        {"read",
         [](const fs::path& r) {
             std::ifstream in(r / "100MEDIA/A.MP4");
             std::string bytes((std::istreambuf_iterator<char>(in)), {});
         },
         {},
         {"100MEDIA/A.MP4", "100MEDIA/B.MP4", "101MEDIA/C.MP4"}},
        {"written in place",
         [](const fs::path& r) { std::ofstream(r / "100MEDIA/A.MP4", std::ios::in | std::ios::out) << "X"; },
         {"100MEDIA/A.MP4"},
         {"100MEDIA/B.MP4", "101MEDIA/C.MP4"}},
        {"its time set", [](const fs::path& r) { fs::last_write_time(r / "100MEDIA/A.MP4", fs::file_time_type{}); },
         {"100MEDIA/A.MP4"}, {"100MEDIA/B.MP4"}},
        {"replaced by another file",
         [](const fs::path& r) {
             // The temporary stream closes at the end of this statement, so the rename moves a
             // finished file. B.MP4 itself is never opened for writing; its name just comes to
             // hold another file.
             std::ofstream(r / "100MEDIA/new") << "other";
             fs::rename(r / "100MEDIA/new", r / "100MEDIA/B.MP4");
         },
         {"100MEDIA/B.MP4"},
         {"100MEDIA/A.MP4"}},
        {"deleted", [](const fs::path& r) { fs::remove(r / "101MEDIA/C.MP4"); }, {"101MEDIA/C.MP4"},
         {"100MEDIA/A.MP4"}},
        {"its folder moved away and another put in its place",
         [](const fs::path& r) {
             // Neither clip is touched, yet both names stop leading to them, so a change of the
             // parent must count for what was below it.
             fs::rename(r / "100MEDIA", r / "OLD");
             fs::create_directories(r / "100MEDIA");
         },
         {"100MEDIA/A.MP4", "100MEDIA/B.MP4"},
         {"101MEDIA/C.MP4"}},
        {"its folder's own time set", [](const fs::path& r) { fs::last_write_time(r / "100MEDIA", fs::file_time_type{}); },
         {}, {"100MEDIA/A.MP4", "100MEDIA/B.MP4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        t.file("DCIM/100MEDIA/A.MP4", "clip a");
        t.file("DCIM/100MEDIA/B.MP4", "clip b");
        t.file("DCIM/101MEDIA/C.MP4", "clip c");
        // Started after the clips are written, so that the setup does not count as a change.
        const TreeWatch watch(t / "DCIM");
        ASSERT_TRUE(watch.intact());
        c.act(t / "DCIM");
        for (const std::string& rel : c.changed) EXPECT_TRUE(watch.changed(rel)) << rel;
        for (const std::string& rel : c.unchanged) EXPECT_FALSE(watch.changed(rel)) << rel;
        EXPECT_TRUE(watch.intact());
    }
}

// A watch whose folder itself goes, or that never could watch it, vouches
// for nothing.
TEST(TreeWatch, AWatchThatLostItsFolderIsNoLongerIntact) {
    TempFolder t;
    t.file("DCIM/100MEDIA/A.MP4", "clip a");
    const TreeWatch gone(t / "DCIM");
    // The folder and its clips live on under another name; losing the watched path is enough.
    fs::rename(t / "DCIM", t / "ELSEWHERE");
    EXPECT_FALSE(gone.intact());
    // Watching a missing folder does not throw; the failure shows in intact().
    const TreeWatch never(t / "NOWHERE");
    EXPECT_FALSE(never.intact());
}

}  // namespace
}  // namespace ferrow
