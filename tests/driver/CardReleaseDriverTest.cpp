// When a card run lets go of the card, whole cards through ferrow-driver
// with the real rsync and rclone: a card that keeps its files is ejected as
// soon as its folders are proven, before the work on the copies and the
// upload, and nothing read afterwards is the card's; a card to be wiped is
// held until each proven file has gone, and ejected after.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DriverRun.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace test;

// The index of the first line beginning with `prefix`; the line count when
// there is none.
std::size_t lineOf(const std::vector<std::string>& lines, const std::string& prefix) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(prefix, 0) == 0) return i;
    return lines.size();
}

TEST(CardRelease, TheCardGoesAsSoonAsNothingLeftNeedsIt) {
    struct Case {
        const char* name;
        const char* mission;
        bool wiped;
    };
    for (const Case& c : {Case{"kept on the card", "none", false}, Case{"wiped", "delete", true}}) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        t.file("cards/SD1/DCIM/100MEDIA/DJI_0001.MP4", bytes(30000, 1));
        t.file("cards/SD1/DCIM/100MEDIA/DJI_0002.JPG", bytes(20000, 2));
        t.file("cards/SD1/DCIM/101MEDIA/DJI_0003.MP4", bytes(40000, 3));
        const auto before = contentsBelow(t / "cards/SD1");
        // The pilot takes the card out the moment it is ejected: whatever
        // the run read of it afterwards would be missing.
        const DriverRun run = runDriver({"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest",
                                         "--answer", std::string("mission=") + c.mission},
                                        {{"LOGNAME", "pilot-7"}, {"FERROW_DRIVER_EJECT_TAKES_CARD", "1"}});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(has(run.out, "SUCCESS ✓  All 1 DCIM folder(s) copied, verified, and uploaded.")) << run.out;
        EXPECT_TRUE(has(run.err, "eject: " + (t / "home/Volumes/SD1").string())) << run.err;
        EXPECT_FALSE(has(run.err, "the card could not be taken out")) << run.err;

        const std::vector<std::string> lines = unstamped(run.out);
        const std::size_t ejected = lineOf(lines, "✓ SD1 ejected — safe to remove.");
        const std::size_t proven = lineOf(lines, "PASS 2 ✓ — 0 deltas; copy verified");
        const std::size_t uploading = lineOf(lines, "PASS 3 ▶");
        const std::size_t uploaded = lineOf(lines, "PASS 3 ✓");
        ASSERT_LT(ejected, lines.size()) << run.out;
        ASSERT_LT(proven, lines.size()) << run.out;
        ASSERT_LT(uploaded, lines.size()) << run.out;
        EXPECT_EQ(lineOf(lines, "Ejecting SD1…"), ejected - 1);
        EXPECT_LT(proven, ejected);
        if (!c.wiped) {
            // Out before the work on the copy (identity, stamps, routing,
            // clock) and before the upload begins.
            EXPECT_LT(ejected, lineOf(lines, "IDENTITY ▶")) << run.out;
            EXPECT_LT(ejected, lineOf(lines, "ROUTING ▶")) << run.out;
            EXPECT_LT(ejected, uploading) << run.out;
            EXPECT_FALSE(has(run.out, "Holding card")) << run.out;
            EXPECT_EQ(contentsBelow(t / "cards/SD1"), before) << "the card keeps its files";
        } else {
            EXPECT_LT(lineOf(lines, "Holding card for deletion after upload confirms…"), uploading) << run.out;
            EXPECT_LT(uploaded, ejected) << run.out;
            EXPECT_LT(lineOf(lines, "✓ Deleted DCIM/ from SD1"), ejected) << run.out;
            EXPECT_EQ(contentsBelow(t / "cards/SD1"), (std::map<std::string, std::string>{}))
                << "every proven file left the card";
        }
        std::set<std::string> landed;
        for (const auto& [path, content] : contentsBelow(t / "dest")) landed.insert(content);
        for (const auto& [path, content] : before) EXPECT_TRUE(landed.count(content)) << path << " is at the destination";
    }
}

}  // namespace
}  // namespace ferrow
