// What the log tells the pilot names the right fault and the right state of
// the footage, through ferrow-driver with the real rsync, exiftool and
// rclone: a record of the uploads that cannot be read is said to be so,
// not taken for a card that differs; a card let go before its upload is
// said to hold the footage, with the cache, until the upload is confirmed.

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

std::map<std::string, std::string> wordsEnv() { return {{"LOGNAME", "pilot-7"}, {"TZ", "Etc/GMT-2"}}; }

void photos(const TempFolder& t) {
    taggedJPEG((t / "cards/SD1/DCIM/100MEDIA/DJI_0001.JPG").string(),
               {"-Make=DJI", "-Model=FC3582", "-ImageDescription=FIRST-PHOTO", "-DateTimeOriginal=2024:06:14 10:22:31"});
    taggedJPEG((t / "cards/SD1/DCIM/100MEDIA/DJI_0002.JPG").string(),
               {"-Make=DJI", "-Model=FC3582", "-ImageDescription=SECOND-PHOTO", "-DateTimeOriginal=2024:06:14 10:25:02"});
}

// An offloaded card inserted again while the record of what its files
// became at the destination is damaged or cannot be read: that record is
// named, and the card is not said to differ from what went up.
TEST(PilotWords, AnUnusableProofRecordIsNamedOnASecondInsert) {
    struct Case {
        const char* name;
        bool directory;     // the record's place holds a folder, else damaged text
        const char* fault;  // as the log says it
    };
    for (const Case& c : {Case{"damaged", false, "transfer-proofs.json is damaged — it holds what the card's files "
                                                 "became at "},
                          Case{"unreadable", true, "transfer-proofs.json could not be read ("}}) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        photos(t);
        const std::vector<std::string> args{"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest",
                                            "--answer", "mission=none"};
        ASSERT_EQ(runDriver(args, wordsEnv()).status, 0);
        const fs::path record = t / "home/Application Support/ferrow/transfer-proofs.json";
        ASSERT_TRUE(fs::exists(record));
        fs::remove(record);
        if (c.directory) {
            fs::create_directories(record);
        } else {
            writeFile(record, "{\"SD1/DCIM/100MEDIA/DJI_0001.JPG\": \"sha256:");
        }

        const DriverRun run = runDriver(args, wordsEnv());
        EXPECT_TRUE(has(run.out, "SD1: DCIM/ is in the ledger as uploaded, but " + record.string() + " ")) << run.out;
        EXPECT_TRUE(has(run.out, c.fault)) << run.out;
        EXPECT_TRUE(has(run.out, "2 of its 2 file(s) cannot be proven there now")) << run.out;
        EXPECT_FALSE(has(run.out, "the card differs from what was uploaded")) << run.out;
    }
}

// A card that keeps its files is ejected once its copy is proven, before
// the upload: the pilot is told the upload is still ahead and where the
// footage is until then. A card held for its wipe hears nothing of it.
TEST(PilotWords, AnEjectBeforeTheUploadSaysWhereTheFootageIs) {
    for (const char* mission : {"none", "delete"}) {
        SCOPED_TRACE(mission);
        TempFolder t;
        photos(t);
        const DriverRun run = runDriver({"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest",
                                         "--answer", std::string("mission=") + mission},
                                        wordsEnv());
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        const std::vector<std::string> lines = unstamped(run.out);
        const auto ejected = std::find(lines.begin(), lines.end(), "✓ SD1 ejected — safe to remove.");
        ASSERT_NE(ejected, lines.end()) << run.out;
        const bool early = std::string(mission) == "none";
        const std::string told = "           The upload is still ahead: until it is confirmed, the footage of SD1 is "
                                 "on the card and in the cache on this computer only — do not format or reuse it yet.";
        EXPECT_EQ(hasLine(lines, told), early) << run.out;
        if (early) {
            ASSERT_NE(ejected + 1, lines.end());
            EXPECT_EQ(*(ejected + 1), told);
            const auto upload = std::find_if(lines.begin(), lines.end(),
                                             [](const std::string& l) { return l.rfind("PASS 3 ▶ Upload to", 0) == 0; });
            EXPECT_LT(ejected - lines.begin(), upload - lines.begin()) << "the card went before the upload";
        }
    }
}

}  // namespace
}  // namespace ferrow
