// Passes 1 and 2 of whole cards, run through ferrow-driver: the copy and its
// proof, resuming a verified copy, and a cache drive short of room.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "destinations/UploadConfig.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/JSONFileStore.hpp"
#include "foundation/ProcessRunner.hpp"
#include "DriverRun.hpp"
#include "support/Requirement.hpp"
#include "support/TempFolder.hpp"
#include "support/TmpfsMount.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace test;

// The driver run by pilot-7.
DriverRun drivePilot7(const std::vector<std::string>& args) { return runDriver(args, {{"LOGNAME", "pilot-7"}}); }

// Relative path → size and a hash of the content of every regular file
// below the folder.
std::map<std::string, std::pair<std::size_t, std::size_t>> tree(const fs::path& folder) {
    std::map<std::string, std::pair<std::size_t, std::size_t>> files;
    for (const WalkedFile& f : FileWalk::regularFiles(folder.string())) {
        const std::string content = readFile(f.path());
        files[f.relativePath()] = {content.size(), std::hash<std::string>{}(content)};
    }
    return files;
}

// The only date folder below the folder (runs name them after their day).
fs::path onlyChild(const fs::path& folder) {
    std::vector<fs::path> children;
    for (const auto& e : fs::directory_iterator(folder)) children.push_back(e.path());
    EXPECT_EQ(children.size(), 1u) << folder;
    return children.empty() ? folder : children.front();
}

TEST(DriverPasses12, ACardOfAwkwardNamesIsCopiedProvedAndUploadedIntact) {
    TempFolder t;
    const std::vector<std::string> names{"with space.MP4", "-leading-dash.MP4", "#hash.JPG", ";semicolon.JPG",
                                         "\u00e9t\u00e9 \u65e5\u672c.JPG", std::string(196, 'n') + ".MP4",
                                         "[x]*?.MP4", "caf\u00e9.MP4"};
    unsigned seed = 1;
    for (const std::string& name : names) {
        t.file("cards/SD1/DCIM/100MEDIA/" + name, bytes(20000 + seed * 7, seed));
        ++seed;
    }
    t.file("cards/SD1/DCIM/100MEDIA/DJI_0001.MP4", bytes(3 * 1024 * 1024, 99));

    const DriverRun run = drivePilot7({"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest"});
    const auto out = unstamped(run.out);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const fs::path stagingRoot = t / "home/Application Support/ferrow/staging";
    EXPECT_TRUE(hasPrefix(out, "         staging : " + (stagingRoot / "SD1").string() + "/")) << run.out;
    EXPECT_TRUE(hasLine(out, "PASS 2 ✓ — 0 deltas; copy verified")) << run.out;
    EXPECT_TRUE(hasPrefix(out, "  disk check ✓ — 9 files,"));
    const fs::path landed = onlyChild(t / "dest/Pilots/pilot-7/SD1") / "DCIM";
    EXPECT_EQ(tree(landed), tree(t / "cards/SD1/DCIM"));
}

// With --progress, what the app's progress bar shows of the copy and of its
// check is printed as it moves: the copy's files up to all of the card's,
// the check up to 100%, the copy's before the check's.
TEST(DriverPasses12, ProgressOfTheCopyAndItsCheckIsPrintedAsItMoves) {
    TempFolder t;
    for (int folder = 0; folder < 3; ++folder)
        for (int i = 0; i < 40; ++i)
            t.file("cards/SD1/DCIM/10" + std::to_string(folder) + "MEDIA/DJI_" + std::to_string(1000 + i) + ".JPG",
                   bytes(3000 + static_cast<std::size_t>(i), static_cast<unsigned>(folder * 100 + i)));

    const DriverRun run = drivePilot7(
        {"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest", "--progress", "0"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    std::vector<std::string> copy, check;
    std::stringstream err(run.err);
    for (std::string line; std::getline(err, line);) {
        if (line.rfind("[driver] progress: SD1 — PASS 1 ", 0) == 0) copy.push_back(line);
        if (line.rfind("[driver] progress: SD1 — PASS 2 ", 0) == 0) check.push_back(line);
    }
    ASSERT_FALSE(copy.empty()) << run.err;
    ASSERT_FALSE(check.empty()) << run.err;
    EXPECT_NE(copy.back().find(" · 120 of 120 files"), std::string::npos) << copy.back();
    EXPECT_EQ(check.back(), "[driver] progress: SD1 — PASS 2 100%");
    EXPECT_LT(run.err.find(copy.back()), run.err.find(check.front())) << run.err;
    // Without the flag, none.
    TempFolder u;
    u.file("cards/SD2/DCIM/100MEDIA/DJI_0001.JPG", bytes(3000, 1));
    const DriverRun quiet = drivePilot7({"--home", u / "home", "--card", u / "cards/SD2", "--dest-folder", u / "dest"});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find("[driver] progress:"), std::string::npos) << quiet.err;
}

// A verified copy whose upload failed is taken up again by the next run of
// the same day, without copying the card again: the card is read once more
// and must agree with the copy's proof records.
TEST(DriverPasses12, TheSameCardAgainTheSameDayResumesTheVerifiedCopy) {
    TempFolder t;
    t.file("cards/SD1/DCIM/100MEDIA/DJI_0001.MP4", bytes(400000, 3));
    t.file("cards/SD1/DCIM/100MEDIA/DJI_0001.SRT", bytes(900, 4));
    t.file("dest/Pilots", "a file where the upload needs a folder");
    const std::vector<std::string> args{"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest"};

    const DriverRun first = drivePilot7(args);
    EXPECT_EQ(first.status, 1) << first.out;
    EXPECT_TRUE(hasLine(unstamped(first.out), "PASS 2 ✓ — 0 deltas; copy verified"));
    const fs::path staging = onlyChild(t / "home/Application Support/ferrow/staging/SD1");
    EXPECT_TRUE(fs::exists(staging / ".DCIM.pass2-verified.json"));

    fs::remove(t / "dest/Pilots");
    const DriverRun again = drivePilot7(args);
    const auto out = unstamped(again.out);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_TRUE(hasLine(out,
                    "PASS 1/2 ⏭  DCIM/ already copied and verified in a prior session — the card read again agrees "
                    "with the copy's proof records; resuming without re-copying from the card."))
        << again.out;
    EXPECT_FALSE(hasPrefix(out, "PASS 1 ▶"));
    EXPECT_FALSE(hasPrefix(out, "PASS 2 ▶"));
    EXPECT_EQ(tree(onlyChild(t / "dest/Pilots/pilot-7/SD1") / "DCIM"), tree(t / "cards/SD1/DCIM"));
}

TEST(DriverPasses12, ACacheTooSmallStopsBeforeCopyingOrMovesToAnotherDrive) {
    for (const bool another : {false, true}) {
        SCOPED_TRACE(another ? "another drive mounted" : "no other drive");
        TempFolder t;
        t.file("cards/SD1/DCIM/100MEDIA/DJI_0001.MP4", bytes(3 * 1024 * 1024, 5));
        const auto before = tree(t / "cards/SD1/DCIM");
        test::TmpfsMount small(t / "home/Application Support/ferrow/staging", "size=1m");
        if (!small.mounted()) SKIP_OUTSIDE_CI() << "cannot mount tmpfs here: " << small.error();
        std::optional<test::TmpfsMount> big;
        if (another) big.emplace(t / "home/Volumes/BIG", "size=32m");

        const DriverRun run = drivePilot7({"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest",
                               "--answer", "stagingShortage=first"});
        const auto out = unstamped(run.out);
        EXPECT_TRUE(hasPrefix(out, "CACHE ⚠ ")) << run.out;
        EXPECT_EQ(tree(t / "cards/SD1/DCIM"), before);
        if (!another) {
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(hasLine(out, "STAGING ✗ no alternative chosen — nothing was copied and the card is untouched."));
            EXPECT_TRUE(hasPrefix(out, "ABORT — the cache drive has ")) << run.out;
            EXPECT_TRUE(hasLine(out, "1 DCIM folder(s) failed — card NOT ejected."));
            EXPECT_FALSE(hasPrefix(out, "PASS 1 ▶"));
        } else {
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            EXPECT_TRUE(hasLine(out, "CACHE ▶ using " + (t / "home/Volumes/BIG/ferrow-staging").string() +
                                     " (chosen by the pilot — less robust; clean up the usual cache areas later)."))
                << run.out;
            EXPECT_TRUE(hasPrefix(out, "         staging : " + (t / "home/Volumes/BIG/ferrow-staging/SD1/").string()));
            EXPECT_TRUE(hasLine(out, "PASS 2 ✓ — 0 deltas; copy verified"));
        }
    }
}

// The staging disk has room for the card's bytes but fills up while the
// copy runs (each small file takes a whole page of it): the copy fails, the
// card is untouched, and the pilot reads why — rsync's "No space left on
// device", not only what followed it.
TEST(DriverPasses12, AStagingDiskThatFillsDuringTheCopySaysSo) {
    TempFolder t;
    for (int i = 1; i <= 200; ++i) t.file("cards/SD1/DCIM/100MEDIA/DJI_" + std::to_string(1000 + i) + ".JPG", "x");
    t.file("cards/SD1/DCIM/100MEDIA/DJI_9999.MP4", bytes(400 * 1024, 3));
    const auto before = tree(t / "cards/SD1/DCIM");
    test::TmpfsMount small(t / "home/Application Support/ferrow/staging", "size=1m");
    if (!small.mounted()) SKIP_OUTSIDE_CI() << "cannot mount tmpfs here: " << small.error();

    const DriverRun run = drivePilot7({"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest"});
    const auto out = unstamped(run.out);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(hasPrefix(out, "PASS 1 ▶")) << run.out;
    EXPECT_TRUE(hasLine(out, "PASS 1 ✗ — copy to this computer failed for DCIM")) << run.out;
    bool cause = false;
    for (const std::string& line : out)
        cause = cause || (line.rfind("  rsync: ", 0) == 0 && has(line, "No space left on device"));
    EXPECT_TRUE(cause) << run.out;
    EXPECT_EQ(tree(t / "cards/SD1/DCIM"), before);
    // Only the run's log went up.
    for (const std::string& file : fileSet(t / "dest")) EXPECT_EQ(file.find("DCIM"), std::string::npos) << file;
}

// The preflight refuses before anything is read: no destination chosen, one
// that cannot be used, or preferences that no longer parse.
TEST(DriverPasses12, APreflightRefusalCopiesNothing) {
    S3Config s3;
    s3.endpoint = "http://127.0.0.1:9";
    s3.bucket = "footage";
    s3.accessKey = "AKIDEXAMPLE";
    S3Config noBucket = s3;
    noBucket.bucket.clear();
    struct Case {
        std::string name;
        std::optional<S3Config> s3;
        std::string prefsText;  // written as it is when not empty
        std::string line;       // the refusal, up to "Nothing was copied or erased."
    };
    const std::vector<Case> cases = {
        {"no destination", std::nullopt, "",
         "ERROR: No upload destination is chosen yet — open Settings → Upload destination and choose where your "
         "footage should go."},
        {"S3 without its secret key", s3, "",
         "ERROR: The upload destination S3 · footage can't be used (rclone or its access key is missing) — open Settings → "
         "Upload destination."},
        {"S3 without a bucket", noBucket, "",
         "ERROR: The upload destination S3 · bucket can't be used (the S3 bucket is missing) — open Settings → Upload "
         "destination."},
        {"prefs.json that no longer parses", std::nullopt, "{\"upload_method\": \"local_folder\", \"local_fol",
         "ERROR: prefs.json could not be read — set aside as prefs.json.corrupt-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder t;
        t.file("cards/SD1/DCIM/100MEDIA/DJI_0001.MP4", bytes(1000, 1));
        const fs::path support = t / "home/Application Support/ferrow";
        if (c.s3) {
            ASSERT_TRUE(UploadConfig::save("s3_custom", *c.s3, std::nullopt, std::nullopt, std::nullopt,
                                           JSONFileStore::preferences(support)));
        }
        if (!c.prefsText.empty()) t.file("home/Application Support/ferrow/prefs.json", c.prefsText);
        ProcessOptions options;
        auto env = ProcessRunner::currentEnvironment();
        env.erase("FERROW_S3_SECRET");
        options.environment = env;
        const ProcessResult r = ProcessRunner::run(FERROW_DRIVER, {"--home", t / "home", "--card", t / "cards/SD1"}, 120, options);
        const auto out = unstamped(r.stdoutText);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(hasPrefix(out, c.line)) << r.stdoutText;
        EXPECT_NE(r.stdoutText.find("Nothing was copied or erased."), std::string::npos);
        EXPECT_NE(r.stderrText.find("SD1: cannotReachServer("), std::string::npos) << r.stderrText;
        EXPECT_FALSE(hasPrefix(out, "PASS 1"));
        EXPECT_TRUE(fs::is_empty(t / "home/Application Support/ferrow/staging"));
        EXPECT_EQ(r.stderrText.find("[driver] eject"), std::string::npos);
        if (!c.prefsText.empty()) {
            // Its content is kept beside it; the file itself reads again.
            bool kept = false;
            for (const auto& name : test::folderNames(support))
                kept = kept || (name.rfind("prefs.json.corrupt-", 0) == 0 && test::readFile(support / name) == c.prefsText);
            EXPECT_TRUE(kept);
            EXPECT_TRUE(JSONFileStore::parsesAsObject(test::readFile(support / "prefs.json")));
        }
    }
}

// One folder of a card that cannot be staged: the other is still copied and
// uploaded, but the card is neither ejected nor wiped, though the pilot asked
// for the wipe.
TEST(DriverPasses12, AFailedFolderKeepsTheCardMountedAndWhole) {
    TempFolder t;
    t.file("cards/SD1/DCIM/100MEDIA/DJI_0001.JPG", bytes(100 * 1024, 1));
    t.file("cards/SD1/PRIVATE/M4ROOT/DCIM/100MSDCF/C0001.MP4", bytes(3 * 1024 * 1024, 2));
    const auto before = tree(t / "cards/SD1");
    test::TmpfsMount small(t / "home/Application Support/ferrow/staging", "size=1m");
    if (!small.mounted()) SKIP_OUTSIDE_CI() << "cannot mount tmpfs here: " << small.error();

    const DriverRun run = drivePilot7({"--home", t / "home", "--card", t / "cards/SD1", "--dest-folder", t / "dest",
                                    "--answer", "mission=delete"});
    const auto out = unstamped(run.out);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(hasPrefix(out, "ABORT — the cache drive has ")) << run.out;
    EXPECT_TRUE(hasLine(out, "PASS 2 ✓ — 0 deltas; copy verified"));
    EXPECT_TRUE(hasLine(out, "1 DCIM folder(s) failed — card NOT ejected."));
    EXPECT_FALSE(hasLine(out, "Holding card for deletion after upload confirms…"));
    EXPECT_EQ(run.err.find("[driver] eject"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("SD1: failed(failures: 1)"), std::string::npos) << run.err;
    EXPECT_EQ(tree(t / "cards/SD1"), before);
}

// A folder card is always emptied after a clean upload: it is held for that
// even when the pilot did not ask for it.
TEST(DriverPasses12, AFolderCardIsHeldForItsWipe) {
    TempFolder t;
    t.file("folders/trip/DCIM/100MEDIA/DJI_0001.MP4", bytes(200000, 7));
    const DriverRun run = drivePilot7({"--home", (t / "home").string(), "--folder-card", "TRIP=" + (t / "folders/trip").string(),
                                    "--dest-folder", (t / "dest").string(), "--answer", "mission=Coastline survey"});
    const auto out = unstamped(run.out);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(hasLine(out, "Holding card for deletion after upload confirms…")) << run.out;
    EXPECT_EQ(run.err.find("[driver] eject"), std::string::npos);
    EXPECT_FALSE(fs::exists(t / "folders/trip/DCIM/100MEDIA/DJI_0001.MP4"));
}

}  // namespace
}  // namespace ferrow
