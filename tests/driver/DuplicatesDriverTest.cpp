// Clips left out of the copy as already uploaded, through ferrow-driver with
// the real rsync, exiftool and rclone: a clip counts as uploaded only when
// its bytes on the card are those that went up and the destination still
// holds what was made of them, as a card inserted again is checked. A card
// shot on after an offload then ends well, and is cleared when asked; a
// clip that is not proven so keeps the card, and the verdict names the card
// it went up from.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "DriverRun.hpp"
#include "foundation/JSONValue.hpp"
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

// A second card holding a copy of the first card's uploaded files (a camera
// recording to two slots, clips copied between cards): the same bytes, the
// same names and times, another card. Its files are left out of the copy as
// already uploaded; whether they may go with a wipe is told by their bytes
// and what the destination holds, never by their names.
struct TwoCards {
    TempFolder t;
    fs::path dest = t / "library";

    explicit TwoCards(const std::string& layout) {
        fs::create_directories(dest);
        t.file("home/Application Support/ferrow/prefs.json",
               JSONObject{{"upload_method", "local_folder"},
                          {"local_folder", dest.string()},
                          {"dest_layout", layout},
                          {"show_card_preview", false}}
                   .dumps(2));
        // A photo stamped on its way up (so the destination holds other
        // bytes than the card's) and a clip that goes up as it is.
        taggedJPEG((t / "cards/SDA/DCIM/100MEDIA/DJI_0001.JPG").string(),
                   {"-Make=DJI", "-Model=FC3582", "-ImageDescription=SLOT-PHOTO",
                    "-DateTimeOriginal=2024:06:14 10:22:31"});
        t.file("cards/SDA/DCIM/100MEDIA/DJI_20240614102231_0002_D.MP4", bytes(30000, 5));
    }

    DriverRun run(const std::string& card, const std::string& mission) const {
        return runDriver({"--home", t / "home", "--card", t / ("cards/" + card), "--answer", "mission=" + mission},
                         pilotEnv());
    }

    // The second card: the first one's files as they were, times and all.
    void copyToSecondCard() const {
        for (const std::string& rel : filesBelow(t / "cards/SDA")) {
            const fs::path to = t.file("cards/SDB/" + rel, readFile(t / "cards/SDA" / rel));
            fs::last_write_time(to, fs::last_write_time(t / "cards/SDA" / rel));
        }
    }

    // The photos and clips at the destination (the runs' logs aside).
    std::map<std::string, std::string> footageAtDestination() const {
        std::map<std::string, std::string> footage;
        for (auto& [path, content] : contentsBelow(dest)) {
            std::string suffix = fs::path(path).extension().string();
            for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (suffix == ".jpg" || suffix == ".mp4") footage.emplace(path, std::move(content));
        }
        return footage;
    }
    // The photo or clip at the destination (below its root) holding a
    // text, or nothing.
    std::string uploaded(const std::string& part) const {
        for (const auto& [path, content] : footageAtDestination())
            if (has(content, part)) return path;
        return {};
    }
};

// The copy's bytes hash to what the first card's files were recorded with,
// and the destination still holds what was made of them: the second card's
// files are proven, the run ends well, and a wipe clears the card file by
// file. Nothing goes up twice.
TEST(Duplicates, AnotherCardsCopyOfUploadedFilesIsProvenByItsBytes) {
    for (const std::string layout : {"receiving", "catalog"}) {
        for (const std::string mission : {"none", "delete"}) {
            SCOPED_TRACE(layout + ", mission " + mission);
            TwoCards cards(layout);
            const DriverRun first = cards.run("SDA", "none");
            ASSERT_EQ(first.status, 0) << first.out << first.err;
            ASSERT_FALSE(cards.uploaded("SLOT-PHOTO").empty()) << first.out;
            cards.copyToSecondCard();
            const auto footage = cards.footageAtDestination();
            const auto card = contentsBelow(cards.t / "cards/SDB");

            const DriverRun run = cards.run("SDB", mission);
            EXPECT_TRUE(has(run.out, "DUPLICATE CLIPS ⚠ 2 clip(s)")) << run.out;
            EXPECT_TRUE(has(run.out, "2 of the 2 clip(s) left out of the copy are proven on ")) << run.out;
            EXPECT_FALSE(has(run.out, "kept on the card")) << run.out;
            EXPECT_FALSE(has(run.out, "KEPT ⚠")) << run.out;
            EXPECT_FALSE(has(run.out + run.err, "DO NOT format")) << run.out << run.err;
            EXPECT_TRUE(has(run.out, "SUCCESS ✓")) << run.out;
            EXPECT_TRUE(has(run.out, "✓ Safe to format SDB in-camera.")) << run.out;
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            EXPECT_TRUE(cards.footageAtDestination() == footage) << "nothing goes up twice";
            if (mission == "delete") {
                EXPECT_TRUE(fileSet(cards.t / "cards/SDB").empty()) << run.out;
                EXPECT_TRUE(has(run.out, "✓ Deleted DCIM/ from SDB")) << run.out;
            } else {
                EXPECT_TRUE(contentsBelow(cards.t / "cards/SDB") == card) << "the card is as it was";
            }
        }
    }
}

// The first card's upload of the photo is gone from the destination, or
// holds other bytes there: the second card's photo is proven nowhere, so it
// stays on the card, said so, and the card is not called safe. The clip
// beside it, still held, goes with the wipe.
TEST(Duplicates, AnotherCardsCopyWhoseUploadIsGoneOrAlteredStays) {
    for (const std::string layout : {"receiving", "catalog"}) {
        for (const bool removed : {true, false}) {
            SCOPED_TRACE(layout + (removed ? ", the upload removed" : ", the upload altered"));
            TwoCards cards(layout);
            ASSERT_EQ(cards.run("SDA", "none").status, 0);
            const std::string photo = cards.uploaded("SLOT-PHOTO");
            ASSERT_FALSE(photo.empty());
            if (removed) {
                ASSERT_TRUE(fs::remove(cards.dest / photo));
            } else {
                std::string altered = readFile(cards.dest / photo);
                altered[altered.size() / 2] ^= 0x5A;
                writeFile(cards.dest / photo, altered);
            }
            cards.copyToSecondCard();
            const std::string kept = readFile(cards.t / "cards/SDB/DCIM/100MEDIA/DJI_0001.JPG");

            const DriverRun run = cards.run("SDB", "delete");
            EXPECT_TRUE(has(run.out, "1 of the 2 clip(s) left out of the copy are proven on ")) << run.out;
            EXPECT_TRUE(has(run.out, "kept on the card: DCIM/100MEDIA/DJI_0001.JPG — left out of the copy as a clip "
                                     "already uploaded from another card (SDA) — not proven at the destination now"))
                << run.out;
            EXPECT_TRUE(has(run.out, "KEPT ⚠")) << run.out;
            EXPECT_TRUE(has(run.out, "DO NOT format SDB.")) << run.out;
            EXPECT_FALSE(has(run.out + run.err, "afe to format")) << run.out << run.err;
            EXPECT_EQ(run.status, 1) << run.out;
            EXPECT_EQ(readFile(cards.t / "cards/SDB/DCIM/100MEDIA/DJI_0001.JPG"), kept);
            EXPECT_FALSE(fs::exists(cards.t / "cards/SDB/DCIM/100MEDIA/DJI_20240614102231_0002_D.MP4")) << run.out;
        }
    }
}

}  // namespace
}  // namespace ferrow
