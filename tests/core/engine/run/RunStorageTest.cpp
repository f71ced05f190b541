// Where a card's run stages, from the preferences as the pilot left them:
// the chosen cache drive while its volume is mounted, else the older
// staging volume, else the internal place; and the drive named when a kept
// copy has nowhere to go.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/run/RunStorage.hpp"
#include "platform/DriveIdentity.hpp"
#include "platform/MountTable.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

// Each case resolves one set of preferences against the same invented mount table, then compares
// the staging folder and the name of the missing drive. Nothing is really mounted: below the media
// folder, a drive counts as present only if the table has an entry for it.
TEST(RunStorage, TheCacheDriveHoldsTheStagingWhileItsVolumeIsMountedAndIsNamedWhenItIsNot) {
    test::TempFolder t;
    const fs::path home = t.folder("home");
    const fs::path internal = t / "support/staging";
    // resolve is told that drives appear below this folder, so a path such as GONE/Ferrow in it is
    // taken to lie on a drive named GONE.
    const std::string media = (t / "media/pilot").string();
    t.folder("media/pilot/CACHE1");  // a mounted drive
    t.folder("media/pilot/GONE");    // the folder an unmounted drive left behind
    // This lies outside the media folder and has no entry in the table, yet it is accepted as the
    // older staging volume because it exists; the "nowhere" folder in the cases is not created and
    // is refused.
    const fs::path oldVolume = t.folder("old-volume");
    // The mount table: the system disk, and CACHE1's drive mounted on its folder.
    const auto entry = [](std::string point, std::string source, unsigned minor) {
        MountEntry e;
        e.mountPoint = std::move(point);
        e.fsType = "ext4";
        e.source = std::move(source);
        e.options = "rw";
        // Linux tells devices apart by major and minor together, so with one major for both
        // entries the minors must differ.
        e.major = 250;
        e.minor = minor;
        return e;
    };
    // GONE has no entry, so its leftover folder really sits on the system disk; staging there
    // would fill that disk instead of a drive.
    const std::vector<MountEntry> table = {entry("/", "/dev/root", 1), entry(media + "/CACHE1", "/dev/sdb1", 2)};
    // The by-uuid folder is not created, so the noted drives are told apart by mount point and
    // source.
    const DriveIdentity::Sources drives{[table] { return table; }, (t / "by-uuid").string()};
    const JSONObject cache1 = DriveIdentity{media + "/CACHE1", "/dev/sdb1", ""}.json();
    // The mount point of CACHE1 with another source: the path is there and mounted, but it is not
    // the drive the pilot chose.
    const JSONObject another = DriveIdentity{media + "/CACHE1", "/dev/sdc1", ""}.json();

    struct Case {
        std::string what;
        JSONObject prefs;
        fs::path staging;
        // Filled only when copies are kept and have nowhere to go. A missing cache drive alone
        // just moves staging to the internal place.
        std::optional<std::string> missing;
    };
    // The noted drive decides even for a folder of the home: noted on /dev/root, ~/Cache is used,
    // but noted on /dev/sde1 it is refused, because the home now lies on the system disk. Neither
    // ~/Cache nor ~/Kept is created, so a folder need not exist yet. The missing drive is given as
    // the chosen path, or as "the cache drive" when there is no usable path.
    const std::vector<Case> cases = {
        {"nothing chosen", JSONObject{}, internal, std::nullopt},
        {"a folder of the home", JSONObject{{"storage_area", "~/Cache"}}, home / "Cache/.ferrow-staging", std::nullopt},
        {"a folder on a mounted drive", JSONObject{{"storage_area", media + "/CACHE1/Ferrow"}},
         fs::path(media) / "CACHE1/Ferrow/.ferrow-staging", std::nullopt},
        {"a drive not mounted", JSONObject{{"storage_area", media + "/GONE/Ferrow"}}, internal, std::nullopt},
        {"a drive not mounted, as it was noted", JSONObject{{"storage_area", media + "/GONE/Ferrow"},
                                                            {"storage_area_drive",
                                                             DriveIdentity{media + "/GONE", "/dev/sdd1", ""}.json()}},
         internal, std::nullopt},
        {"the drive it was chosen on", JSONObject{{"storage_area", media + "/CACHE1/Ferrow"}, {"storage_area_drive", cache1}},
         fs::path(media) / "CACHE1/Ferrow/.ferrow-staging", std::nullopt},
        {"another drive mounted where it was", JSONObject{{"storage_area", media + "/CACHE1/Ferrow"},
                                                          {"storage_area_drive", another}},
         internal, std::nullopt},
        {"a folder of the home, noted on the system disk",
         JSONObject{{"storage_area", "~/Cache"}, {"storage_area_drive", DriveIdentity{"/", "/dev/root", ""}.json()}},
         home / "Cache/.ferrow-staging", std::nullopt},
        {"a folder of the home, noted on a drive unmounted since",
         JSONObject{{"storage_area", "~/Cache"}, {"storage_area_drive", DriveIdentity{home.string(), "/dev/sde1", ""}.json()}},
         internal, std::nullopt},
        {"a drive not mounted while copies are kept",
         JSONObject{{"storage_area", media + "/GONE/Ferrow"}, {"local_repo_enabled", true},
                    {"local_repo_path", media + "/GONE/Ferrow"}},
         internal, media + "/GONE/Ferrow"},
        {"the older staging volume", JSONObject{{"staging_volume", oldVolume.string()}},
         oldVolume / "ferrow-staging", std::nullopt},
        {"an older staging volume that is gone", JSONObject{{"staging_volume", (t / "nowhere").string()}}, internal,
         std::nullopt},
        {"copies kept in the older folder", JSONObject{{"local_repo_enabled", true}, {"local_repo_path", "~/Kept"}},
         internal, std::nullopt},
        {"copies kept with no folder at all", JSONObject{{"local_repo_enabled", true}}, internal, "the cache drive"},
        {"an area of another type counts as none", JSONObject{{"storage_area", 7}, {"local_repo_enabled", true}},
         internal, "the cache drive"},
    };
    for (const Case& c : cases) {
        // Everything but the preferences stays the same, so a difference between two cases comes
        // from them alone.
        const RunStorage got = RunStorage::resolve(c.prefs, internal, home, {media}, drives);
        // These checks do not stop the loop, so one run reports each failing case by its
        // description.
        EXPECT_EQ(got.stagingRoot, c.staging) << c.what;
        EXPECT_EQ(got.localRepoMissing, c.missing) << c.what;
    }
}

}  // namespace
}  // namespace ferrow
