// When a card run lets go of the card, whole cards through ferrow-driver
// with the real rsync and rclone: a card that keeps its files is ejected as
// soon as its folders are proven, before the upload and without waiting for
// the work on the copies (begun while the card was read a second time),
// and nothing read afterwards is the card's; a card to be wiped is held
// until each proven file has gone, and ejected after.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DriverRun.hpp"
#include "support/MediaFixtures.hpp"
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
    enum class Release { onceProven, beforeTheUpload, afterTheDeletion };
    struct Case {
        const char* name;
        const char* mission;
        const char* derivative;  // the answer about an exported clip on the card; none: no such clip
        Release release;
        const char* deleted;     // the line of the deletion, when one is asked
    };
    const char* const exported = "DCIM/100MEDIA/export.mp4";
    for (const Case& c :
         {Case{"kept on the card", "none", nullptr, Release::onceProven, nullptr},
          Case{"an exported clip the pilot keeps", "none", "no", Release::beforeTheUpload, nullptr},
          Case{"an exported clip the pilot deletes", "none", "yes", Release::afterTheDeletion,
               "✓ Deleted derivative clip: export.mp4"},
          Case{"wiped", "delete", nullptr, Release::afterTheDeletion, "✓ Deleted DCIM/ from SD1"}}) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        t.file("cards/SD1/DCIM/100MEDIA/DJI_20240315142530_0007_D.MP4", bytes(30000, 1));
        t.file("cards/SD1/DCIM/100MEDIA/DJI_0002.JPG", bytes(20000, 2));
        t.file("cards/SD1/DCIM/101MEDIA/DJI_0003.MP4", bytes(40000, 3));
        if (c.derivative) t.file(std::string("cards/SD1/") + exported, bytes(10000, 4));
        const auto before = contentsBelow(t / "cards/SD1");
        std::vector<std::string> args{"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest",
                                      "--answer", std::string("mission=") + c.mission};
        if (c.derivative) args.insert(args.end(), {"--answer", std::string("derivative=") + c.derivative});
        // The pilot takes the card out the moment it is ejected: whatever
        // the run read of it afterwards would be missing.
        std::map<std::string, std::string> env{{"LOGNAME", "pilot-7"}, {"FERROW_DRIVER_EJECT_TAKES_CARD", "1"}};
        if (c.release == Release::onceProven) {
            // The work on the copy cannot end before the card is out when
            // the card is not held for it: exiftool, behind a filter of its
            // commands, holds the first one it is sent while that work runs
            // (the stamped-unproven marker is there) until the card has
            // been taken out, or 20 s have gone by.
            const std::string card = (t / "home/Volumes/SD1").string();
            const std::string staging = (t / "home/Application Support/ferrow/staging").string();
            const std::string held = (t / "held-once").string();
            writeExecutable(t / "bin/exiftool",
                            "#!/bin/sh\n"
                            "while IFS= read -r line || [ -n \"$line\" ]; do\n"
                            "  case \"$line\" in -execute*)\n"
                            "    if [ ! -e '" + held + "' ] && [ -n \"$(find '" + staging +
                                "' -name '*.stamped-unproven' 2>/dev/null)\" ]; then\n"
                            "      touch '" + held + "'; n=0\n"
                            "      while [ ! -e '" + card + ".taken' ] && [ $n -lt 200 ]; do sleep 0.1; n=$((n+1)); done\n"
                            "    fi;;\n"
                            "  esac\n"
                            "  printf '%s\\n' \"$line\"\n"
                            "done | " + kExifTool + " \"$@\"\n");
            env.emplace("FERROW_EXIFTOOL", (t / "bin/exiftool").string());
        }
        const DriverRun run = runDriver(args, env);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(has(run.out, "SUCCESS ✓  All 1 DCIM folder(s) copied, verified, and uploaded.")) << run.out;
        EXPECT_TRUE(has(run.err, "eject: " + (t / "home/Volumes/SD1").string())) << run.err;
        EXPECT_FALSE(has(run.err, "the card could not be taken out")) << run.err;

        const std::vector<std::string> lines = unstamped(run.out);
        const std::size_t ejected = lineOf(lines, "✓ SD1 ejected — safe to remove.");
        const std::size_t proven = lineOf(lines, "PASS 2 ✓ — 0 deltas; copy verified");
        const std::size_t identity = lineOf(lines, "IDENTITY ▶");
        // Pass 3 proper: the folder may have been sent before (it is checked
        // there only now).
        const std::size_t uploading = lineOf(lines, "PASS 3 ▶ Upload to");
        const std::size_t uploaded = lineOf(lines, "PASS 3 ✓");
        ASSERT_LT(ejected, lines.size()) << run.out;
        ASSERT_LT(proven, lines.size()) << run.out;
        ASSERT_LT(identity, lines.size()) << run.out;
        ASSERT_LT(uploaded, lines.size()) << run.out;
        // The eject says it is under way, then done; the steps on the copy,
        // which go on beside it, may log in between.
        const std::size_t ejecting = lineOf(lines, "Ejecting SD1…");
        ASSERT_LT(ejecting, ejected) << run.out;
        for (std::size_t i = ejecting + 1; i < ejected; ++i) EXPECT_FALSE(has(lines[i], "SD1")) << lines[i];
        // The verdict is told as soon as it is known; the staged copy is
        // removed after it.
        const std::size_t verdict = lineOf(lines, "SUCCESS ✓");
        const std::size_t cleaned = lineOf(lines, "Staging cleaned: ");
        ASSERT_LT(cleaned, lines.size()) << run.out;
        EXPECT_LT(verdict, cleaned) << run.out;
        EXPECT_LT(proven, ejected);
        std::map<std::string, std::string> left = before;
        switch (c.release) {
            case Release::onceProven: {
                // Out as soon as the copy is proven, before the upload: the
                // work on the copy (identity, stamps, routing, clock) began
                // while the card was read a second time, and the card is not
                // held until it ends; the upload waits for it.
                const std::size_t clock = lineOf(lines, "CLOCK ✓");
                ASSERT_LT(clock, lines.size()) << run.out;
                EXPECT_LT(lineOf(lines, "PASS 2 ▶"), identity) << run.out;
                EXPECT_LT(lineOf(lines, "Ejecting SD1…"), clock) << run.out;
                EXPECT_LT(clock, uploading) << run.out;
                EXPECT_LT(ejected, uploading) << run.out;
                break;
            }
            case Release::beforeTheUpload:
                // Held for the pilot's answer about the clip, which comes
                // after the work on the copy; then no longer.
                EXPECT_LT(identity, ejected) << run.out;
                EXPECT_LT(ejected, uploading) << run.out;
                break;
            case Release::afterTheDeletion:
                EXPECT_LT(lineOf(lines, "Holding card for deletion after upload confirms…"), uploading) << run.out;
                EXPECT_LT(uploaded, ejected) << run.out;
                ASSERT_LT(lineOf(lines, c.deleted), lines.size()) << run.out;
                EXPECT_LT(lineOf(lines, c.deleted), ejected) << run.out;
                if (c.derivative) {
                    left.erase(exported);
                } else {
                    left.clear();  // every proven file left the card
                }
                break;
        }
        EXPECT_FALSE(has(run.out, "Holding card") && c.release != Release::afterTheDeletion) << run.out;
        EXPECT_EQ(contentsBelow(t / "cards/SD1"), left);
        std::set<std::string> landed;
        for (const auto& [path, content] : contentsBelow(t / "dest")) landed.insert(content);
        for (const auto& [path, content] : before) {
            if (path != exported || std::string(c.derivative ? c.derivative : "") == "no") {
                EXPECT_TRUE(landed.count(content)) << path << " is at the destination";
            } else {
                // Left out of the upload by the pilot's choice: not at the
                // destination, even when it was sent before the choice.
                EXPECT_FALSE(landed.count(content)) << path << " is at the destination";
            }
        }
    }
}

}  // namespace
}  // namespace ferrow
