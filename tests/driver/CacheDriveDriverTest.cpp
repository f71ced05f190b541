// The cache drive the pilot chose in the settings: every card stages there
// while the drive is mounted and has room; a drive too full sends the card
// to another place with the cache's own words; a drive that is gone while
// copies are to be kept on it stops the card before anything is copied.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "DriverRun.hpp"
#include "foundation/JSONValue.hpp"
#include "support/Requirement.hpp"
#include "support/TempFolder.hpp"
#include "support/TmpfsMount.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Builds prefs.json from the caller's settings. The three values set here go in after the copy of
// `extra`, so they win over the same keys in it. The destination is known to a run only through
// this file, so each test must call this before runDriver and pass the same `t / "home"` as
// --home.
void choose(const TempFolder& t, const JSONObject& extra) {
    JSONObject prefs = extra;
    prefs.set("upload_method", "local_folder");
    prefs.set("local_folder", (t / "dest").string());
    prefs.set("show_card_preview", false);
    t.file("home/Application Support/ferrow/prefs.json", prefs.dumps(2));
}

TEST(CacheDriveDriver, ACardStagesOnTheChosenDriveAndLeavesTheInternalPlaceAlone) {
    TempFolder t;
    t.file("cards/SD1/DCIM/100MEDIA/DJI_0001.MP4", bytes(400000, 3));
    t.folder("dest");
    // 16 MiB leaves ample room for the clip of 400000 bytes. The mount is declared after `t`, so
    // it is destroyed before the folder that holds its mount point.
    TmpfsMount drive((t / "home/Volumes/CACHE").string(), "size=16m");
    if (!drive.mounted()) SKIP_OUTSIDE_CI() << "cannot mount tmpfs here: " << drive.error();
    const fs::path area = t / "home/Volumes/CACHE/Ferrow";
    choose(t, JSONObject{{"storage_area", area.string()}});

    const DriverRun run = runDriver({"--home", t / "home", "--card", t / "cards/SD1"}, {{"LOGNAME", "pilot-7"}});
    const auto out = unstamped(run.out);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The whole line up to the slash is pinned, leading spaces included; whatever follows the
    // slash is left open.
    EXPECT_TRUE(hasPrefix(out, "         staging : " + (area / ".ferrow-staging/SD1").string() + "/")) << run.out;
    // Lines beginning with CACHE are what the next test expects when the drive is passed over, so
    // none may appear here.
    EXPECT_FALSE(hasPrefix(out, "CACHE ")) << run.out;
    EXPECT_TRUE(fileSet(t / "home/Application Support/ferrow/staging").empty());
}

TEST(CacheDriveDriver, ADriveTooFullSendsTheCardToTheInternalPlace) {
    TempFolder t;
    // 3 MiB is 3145728 bytes against a drive of 1048576, so the clip could not fit even if the
    // drive were empty.
    t.file("cards/SD1/DCIM/100MEDIA/DJI_0001.MP4", bytes(3 * 1024 * 1024, 5));
    t.folder("dest");
    TmpfsMount drive((t / "home/Volumes/CACHE").string(), "size=1m");
    if (!drive.mounted()) SKIP_OUTSIDE_CI() << "cannot mount tmpfs here: " << drive.error();
    choose(t, JSONObject{{"storage_area", (t / "home/Volumes/CACHE/Ferrow").string()}});

    const DriverRun run = runDriver({"--home", t / "home", "--card", t / "cards/SD1"}, {{"LOGNAME", "pilot-7"}});
    const auto out = unstamped(run.out);
    // A full drive is a detour, not a failure: the run must still end with status 0.
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(hasPrefix(out, "CACHE ⚠ ")) << run.out;
    EXPECT_TRUE(hasPrefix(out, "CACHE ▶ using ")) << run.out;
    const fs::path internal = t / "home/Application Support/ferrow/staging";
    EXPECT_TRUE(hasPrefix(out, "         staging : " + (internal / "SD1").string() + "/")) << run.out;
}

TEST(CacheDriveDriver, ADriveThatIsGoneWhileCopiesAreKeptStopsTheCardUntouched) {
    TempFolder t;
    t.file("cards/SD1/DCIM/100MEDIA/DJI_0001.MP4", bytes(400000, 7));
    t.folder("dest");
    const std::string area = (t / "home/Volumes/CACHE/Ferrow").string();  // CACHE is not mounted
    // Both settings name the same missing folder. With local_repo_enabled set, the kept copies
    // depend on that drive too, which is what separates this card from one that may simply stage
    // elsewhere.
    choose(t, JSONObject{{"storage_area", area}, {"local_repo_path", area}, {"local_repo_enabled", true}});

    const DriverRun run = runDriver({"--home", t / "home", "--card", t / "cards/SD1"}, {{"LOGNAME", "pilot-7"}});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(hasLine(unstamped(run.out),
                        "ERROR: Your cache drive (" + area +
                            ") isn't available — connect it or choose another under Settings → General. Nothing was "
                            "copied or erased, and the card was not changed."))
        << run.out;
    // The error alone would not show that the run stopped early; the absence of the first pass
    // does.
    EXPECT_FALSE(hasPrefix(unstamped(run.out), "PASS 1 ▶")) << run.out;
    EXPECT_TRUE(fs::exists(t / "cards/SD1/DCIM/100MEDIA/DJI_0001.MP4"));
}

}  // namespace
}  // namespace ferrow
