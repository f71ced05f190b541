// Clips left out of the copy as already uploaded, through ferrow-driver with
// the real rsync, exiftool and rclone: a clip counts as uploaded only when
// its bytes on the card are those that went up and the destination still
// holds what was made of them, as a card inserted again is checked. A card
// shot on after an offload then ends well, and is cleared when asked; a
// clip that is not proven so keeps the card, and the verdict names the card
// it went up from.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "DriverRun.hpp"
#include "support/MediaFixtures.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace test;

std::map<std::string, std::string> pilotEnv() { return {{"LOGNAME", "pilot-7"}, {"TZ", "Etc/GMT-2"}}; }

// Two tagged photos (stamped on their way up, so the destination holds
// other bytes than the card's) and a clip.
void shoot(const TempFolder& t, const std::string& card) {
    taggedJPEG((t / (card + "/DCIM/100MEDIA/DJI_0001.JPG")).string(),
               {"-Make=DJI", "-Model=FC3582", "-ImageDescription=FIRST-PHOTO", "-DateTimeOriginal=2024:06:14 10:22:31"});
    taggedJPEG((t / (card + "/DCIM/100MEDIA/DJI_0002.JPG")).string(),
               {"-Make=DJI", "-Model=FC3582", "-ImageDescription=SECOND-PHOTO", "-DateTimeOriginal=2024:06:14 10:25:02"});
    t.file(card + "/DCIM/100MEDIA/DJI_0003.MP4", bytes(5000, 3));
}

std::vector<std::string> cardArgs(const TempFolder& t, const std::string& mission) {
    return {"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest", "--answer", "mission=" + mission};
}

// The destination file holding a photo (by its description), or nothing.
fs::path uploadedPhoto(const TempFolder& t, const std::string& description) {
    for (const auto& [path, bytes] : contentsBelow(t / "dest"))
        if (!has(path, "Logs/") && has(bytes, description)) return t / "dest" / path;
    return {};
}

// A card offloaded without a wipe and shot on again: the clips it already
// sent are proven where they went, so the run ends well — and a wipe asked
// clears the whole card, the clips left out of the copy with the rest.
TEST(Duplicates, ACardShotOnAfterItsOffloadEndsWell) {
    struct Case {
        const char* name;
        const char* mission;
        bool wiped;
    };
    for (const Case& c : {Case{"kept on the card", "none", false}, Case{"the card wiped", "delete", true}}) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        shoot(t, "cards/SD1");
        const DriverRun first = runDriver(cardArgs(t, "none"), pilotEnv());
        ASSERT_EQ(first.status, 0) << first.out << first.err;
        ASSERT_FALSE(uploadedPhoto(t, "FIRST-PHOTO").empty()) << first.out;

        // Shot on: one new photo beside the three files already uploaded.
        taggedJPEG((t / "cards/SD1/DCIM/100MEDIA/DJI_0004.JPG").string(),
                   {"-Make=DJI", "-Model=FC3582", "-ImageDescription=FOURTH-PHOTO",
                    "-DateTimeOriginal=2024:06:15 09:01:12"});
        const auto card = contentsBelow(t / "cards/SD1");

        const DriverRun run = runDriver(cardArgs(t, c.mission), pilotEnv());
        EXPECT_TRUE(has(run.out, "DUPLICATE CLIPS ⚠ 3 clip(s)")) << run.out;
        EXPECT_TRUE(has(run.out, "NOT uploading them again")) << run.out;
        EXPECT_TRUE(has(run.out, "3 of the 3 clip(s) left out of the copy are proven on ")) << run.out;
        EXPECT_FALSE(uploadedPhoto(t, "FOURTH-PHOTO").empty()) << run.out;
        EXPECT_FALSE(has(run.out, "KEPT ⚠")) << run.out;
        EXPECT_FALSE(has(run.out, "kept on the card")) << run.out;
        EXPECT_TRUE(has(run.out, "SUCCESS ✓  All 1 DCIM folder(s) copied, verified, and uploaded.")) << run.out;
        EXPECT_TRUE(has(run.out, "✓ Safe to format SD1 in-camera.")) << run.out;
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        if (c.wiped) {
            EXPECT_TRUE(fileSet(t / "cards/SD1").empty()) << run.out;
            EXPECT_TRUE(has(run.out, "✓ Deleted DCIM/ from SD1")) << run.out;
        } else {
            EXPECT_EQ(contentsBelow(t / "cards/SD1"), card);
        }
    }
}

// An exported clip the pilot chose to delete leaves the card changed: the
// next insert, nothing else changed, finds the camera's clips already
// uploaded and proves them — a success, not a card kept.
TEST(Duplicates, AnInsertAfterAnExportedClipWasDeletedEndsWell) {
    TempFolder t;
    t.file("cards/SD1/DCIM/100MEDIA/DJI_20240315142530_0007_D.MP4", bytes(4000, 1));
    t.file("cards/SD1/DCIM/100MEDIA/export.mp4", bytes(3000, 2));
    std::vector<std::string> first = cardArgs(t, "none");
    first.insert(first.end(), {"--answer", "derivative=yes"});
    const DriverRun one = runDriver(first, pilotEnv());
    ASSERT_EQ(one.status, 0) << one.out << one.err;
    ASSERT_FALSE(fs::exists(t / "cards/SD1/DCIM/100MEDIA/export.mp4")) << one.out;
    const auto card = contentsBelow(t / "cards/SD1");

    const DriverRun run = runDriver(cardArgs(t, "none"), pilotEnv());
    EXPECT_TRUE(has(run.out, "DUPLICATE CLIPS ⚠ 1 clip(s)")) << run.out;
    EXPECT_FALSE(has(run.out, "KEPT ⚠")) << run.out;
    EXPECT_TRUE(has(run.out + run.err, "afe to format SD1")) << run.out;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(contentsBelow(t / "cards/SD1"), card);
}

// A clip that went up from this very card but is no longer proven there
// (its uploaded copy altered since) keeps the card: the reason names this
// card, as the duplicate's own line does, never another one. The proven
// clips beside it go with the wipe.
TEST(Duplicates, AnUnprovenDuplicateIsKeptAndTheReasonNamesItsCard) {
    for (const char* mission : {"none", "delete"}) {
        SCOPED_TRACE(mission);
        TempFolder t;
        shoot(t, "cards/SD1");
        ASSERT_EQ(runDriver(cardArgs(t, "none"), pilotEnv()).status, 0);
        const fs::path copy = uploadedPhoto(t, "FIRST-PHOTO");
        ASSERT_FALSE(copy.empty());
        std::string altered = readFile(copy);
        altered[altered.size() / 2] ^= 0x5A;
        writeFile(copy, altered);
        t.file("cards/SD1/DCIM/100MEDIA/DJI_0004.MP4", bytes(3000, 4));

        const DriverRun run = runDriver(cardArgs(t, mission), pilotEnv());
        EXPECT_TRUE(has(run.out, "  duplicate: 100MEDIA/DJI_0001.JPG  (SD1/")) << run.out;
        EXPECT_TRUE(has(run.out, "kept on the card: DCIM/100MEDIA/DJI_0001.JPG — left out of the copy as a clip "
                                 "already uploaded from this card (SD1)"))
            << run.out;
        EXPECT_FALSE(has(run.out, "another card")) << run.out;
        EXPECT_TRUE(has(run.out, "KEPT ⚠  1 DCIM folder(s) copied, verified, and uploaded, but 1 file(s) were kept on "
                                 "SD1"))
            << run.out;
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_TRUE(fs::exists(t / "cards/SD1/DCIM/100MEDIA/DJI_0001.JPG"));
        const bool wiped = std::string(mission) == "delete";
        EXPECT_EQ(fs::exists(t / "cards/SD1/DCIM/100MEDIA/DJI_0002.JPG"), !wiped) << run.out;
        EXPECT_EQ(fs::exists(t / "cards/SD1/DCIM/100MEDIA/DJI_0004.MP4"), !wiped) << run.out;
    }
}

}  // namespace
}  // namespace ferrow
