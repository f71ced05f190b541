// A folder's lanes go up while the card is read a second time, through
// ferrow-driver with the real rsync and rclone: a proof that then fails
// takes back from the destination every file the run sent of the folder,
// a card to be wiped still waits for the upload's check, and the check run
// under the second read stands for pass 3's only while the staged files are
// as it found them.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "DriverRun.hpp"
#include "support/MisreadingReader.hpp"
#include "support/RcloneServer.hpp"
#include "support/Requirement.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace test;

std::string earlyClip(std::size_t size, char seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + static_cast<char>(i * 7 % 251));
    return bytes;
}

// The card's files (all named "DJI_…" here) below a folder, wherever they are.
std::size_t cardFilesBelow(const fs::path& dest) {
    std::size_t n = 0;
    std::error_code ec;
    if (!fs::exists(dest, ec)) return 0;
    for (const auto& e : fs::recursive_directory_iterator(dest, ec))
        if (e.is_regular_file() && e.path().filename().string().rfind("DJI_", 0) == 0) ++n;
    return n;
}

// The reader gives the copy (rsync) a wrong first byte of the clip; the
// second read, from the card itself, finds the clip differs, after the
// staged copy was found to hold what the copy read and the steps on it
// began, which lets the folder be sent. Nothing of the folder may stay at
// the destination, and the log says what was taken back.
TEST(EarlyUpload, AProofThatFailsAfterTheFolderWentUpTakesItsFilesBack) {
    TempFolder t;
    t.file("raw/SD1/DCIM/100MEDIA/DJI_0001.MP4", earlyClip(300000, 'a'));
    t.file("raw/SD1/DCIM/100MEDIA/DJI_0002.JPG", earlyClip(40000, 'b'));
    const MisreadingReader reader((t / "raw/SD1").string(), (t / "cards/SD1").string(), "DJI_0001.MP4", "rsync");
    if (!reader.mounted()) SKIP_OUTSIDE_CI() << reader.error();
    const DriverRun run = runDriver({"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest"},
                                    {{"LOGNAME", "pilot-7"}, {"FERROW_RCLONE", std::string(RcloneServer::kRclone)}});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "PASS 2 ✗")) << run.out;
    EXPECT_TRUE(has(run.out, "PASS 3 ▶ Sending DCIM/ to ")) << run.out;
    EXPECT_TRUE(has(run.out, "Removed 2 file(s) of DCIM/ from ")) << run.out;
    EXPECT_TRUE(has(run.out, "that this run sent before their proof, which did not hold (they stay on SD1): ")) << run.out;
    EXPECT_FALSE(has(run.out, "PASS 3 ✓")) << run.out;
    EXPECT_FALSE(has(run.out + run.err, "afe to format")) << run.out;
    EXPECT_EQ(cardFilesBelow(t / "dest"), 0u) << "unproven footage left at the destination";
    for (const auto& e : fs::recursive_directory_iterator(t / "dest"))
        EXPECT_NE(e.path().filename(), ".ferrow.uploading") << "an upload is said to be under way at " << e.path();
    EXPECT_TRUE(fs::exists(t / "raw/SD1/DCIM/100MEDIA/DJI_0001.MP4"));
}

// A run stopped once its folder was sent ahead of its check: what it sent
// leaves the destination again, the card keeps its files and the run ends
// as a stopped run does.
TEST(EarlyUpload, AStoppedRunTakesBackWhatItSentAhead) {
    TempFolder t;
    t.file("cards/SD1/DCIM/100MEDIA/DJI_0001.MP4", earlyClip(3'000'000, 'e'));
    t.file("cards/SD1/DCIM/100MEDIA/DJI_0002.JPG", earlyClip(40000, 'f'));
    bool signalled = false;
    const DriverRun run = runDriver(
        {"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest"},
        {{"LOGNAME", "pilot-7"}, {"FERROW_RCLONE", std::string(RcloneServer::kRclone)}},
        [&](const std::string& out, ChildHandle& driver) {
            if (signalled || out.find("DCIM/: 2 file(s) sent — not yet checked there.") == std::string::npos) return;
            signalled = true;
            driver.terminate();
        });
    ASSERT_TRUE(signalled) << run.out;
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "Stop requested — SD1 stops after its current step")) << run.out;
    EXPECT_TRUE(has(run.out, "Removed 2 file(s) of DCIM/ from ")) << run.out;
    EXPECT_FALSE(has(run.out, "PASS 3 ✓")) << run.out;
    EXPECT_FALSE(has(run.out + run.err, "afe to format")) << run.out;
    EXPECT_EQ(cardFilesBelow(t / "dest"), 0u) << "footage left at the destination unchecked";
    EXPECT_EQ(cardFilesBelow(t / "cards/SD1"), 2u);
}

// A card to be wiped: its folder is sent while it is read a second time,
// and it is wiped only after the upload was checked at the destination.
TEST(EarlyUpload, AWipedCardWaitsForTheCheckOfWhatWentUpEarly) {
    TempFolder t;
    t.file("cards/SD1/DCIM/100MEDIA/DJI_0001.MP4", earlyClip(3'000'000, 'c'));
    t.file("cards/SD1/DCIM/100MEDIA/DJI_0002.JPG", earlyClip(40000, 'd'));
    const DriverRun run = runDriver({"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest",
                                     "--answer", "mission=delete"},
                                    {{"LOGNAME", "pilot-7"}, {"FERROW_RCLONE", std::string(RcloneServer::kRclone)}});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const std::size_t sent = run.out.find("PASS 3 ▶ Sending DCIM/");
    const std::size_t checked = run.out.find("DCIM: sent and checked already — that check counts now");
    const std::size_t proven = run.out.find("PASS 3 ✓");
    const std::size_t wiped = run.out.find("deleting DCIM from card");
    ASSERT_NE(sent, std::string::npos) << run.out;
    ASSERT_NE(checked, std::string::npos) << run.out;
    ASSERT_NE(proven, std::string::npos) << run.out;
    ASSERT_NE(wiped, std::string::npos) << run.out;
    EXPECT_LT(sent, checked);
    EXPECT_LT(checked, proven);
    EXPECT_LT(proven, wiped);
    EXPECT_EQ(cardFilesBelow(t / "dest"), 2u);
    EXPECT_FALSE(fs::exists(t / "cards/SD1/DCIM/100MEDIA/DJI_0001.MP4"));
}

// The folder is checked at the destination right after its early copy,
// and pass 3 takes that check's outcome instead of running one of its own:
// rclone runs "check" once. A staged file rewritten once that check ended
// (here by the stand-in rclone, as the check exits) is never counted as
// proven by it: pass 3 checks again and finds the destination differs.
TEST(EarlyUpload, TheEarlyCheckCountsOnlyForUnchangedStagedFiles) {
    struct Case {
        const char* name;
        bool rewriteStaged;  // a staged file is rewritten as the first check exits
    };
    for (const Case c : {Case{"staged files unchanged", false}, Case{"a staged file rewritten", true}}) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        t.file("cards/SD1/DCIM/100MEDIA/DJI_0001.MP4", earlyClip(3'000'000, 'g'));
        t.file("cards/SD1/DCIM/100MEDIA/DJI_0002.JPG", earlyClip(40000, 'h'));
        const fs::path calls = t / "rclone-calls";
        const std::string rewrite = c.rewriteStaged
                                        ? "if [ \"$1\" = check ] && [ ! -e '" + (t / "rewritten").string() +
                                              "' ]; then touch '" + (t / "rewritten").string() +
                                              "'; echo other > \"$2/DCIM/100MEDIA/DJI_0002.JPG\"; fi\n"
                                        : "";
        writeExecutable(t / "bin/rclone", "#!/bin/sh\necho \"$1\" >> '" + calls.string() + "'\n" +
                                              RcloneServer::kRclone + " \"$@\"\nstatus=$?\n" + rewrite +
                                              "exit $status\n");
        const DriverRun run = runDriver({"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest"},
                                        {{"LOGNAME", "pilot-7"}, {"FERROW_RCLONE", (t / "bin/rclone").string()}});
        const std::string rclone = readFile(calls);
        std::size_t checks = 0;
        for (std::size_t at = rclone.find("check\n"); at != std::string::npos; at = rclone.find("check\n", at + 1))
            ++checks;
        if (!c.rewriteStaged) {
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            EXPECT_TRUE(has(run.out, "DCIM/: 2 file(s) checked there — it counts once every file is proven by its two reads."))
                << run.out;
            EXPECT_TRUE(has(run.out, "DCIM: sent and checked already — that check counts now")) << run.out;
            EXPECT_FALSE(has(run.out, "checking it now")) << run.out;
            EXPECT_TRUE(has(run.out, "PASS 3 ✓")) << run.out;
            EXPECT_EQ(cardFilesBelow(t / "dest"), 2u);
            EXPECT_EQ(checks, 1u) << rclone;
        } else {
            EXPECT_EQ(run.status, 1) << run.out << run.err;
            EXPECT_FALSE(has(run.out, "that check counts now")) << run.out;
            EXPECT_TRUE(has(run.out, "DCIM: sent already — checking it now")) << run.out;
            EXPECT_FALSE(has(run.out, "PASS 3 ✓")) << run.out;
            EXPECT_FALSE(has(run.out + run.err, "afe to format")) << run.out;
            EXPECT_GE(checks, 2u) << rclone;
        }
    }
}

}  // namespace
}  // namespace ferrow
