// Storage areas: their folders, cloud-synced places, the area of an upgraded
// installation and which volume a folder lies on.

#include "destinations/StorageArea.hpp"
#include "destinations/StorageAreaDevice.hpp"

#include <gtest/gtest.h>

#include "support/Requirement.hpp"
#include "support/TempFolder.hpp"
#include "support/TmpfsMount.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

TEST(StorageArea, FoldersInsideAnArea) {
    EXPECT_EQ(StorageArea::stagingRoot("/mnt/Fast/Area"), fs::path("/mnt/Fast/Area/.ferrow-staging"));
    EXPECT_EQ(StorageArea::uploadCacheFolder, "Upload Cache");
    EXPECT_EQ(StorageArea::keptFolderOnStagingVolume, "Ferrow");
    EXPECT_EQ(StorageArea::prefKey, "storage_area");
}

TEST(StorageArea, CloudSyncedDesktopAndDocuments) {
    const fs::path home = "/home/pilot";
    struct Case {
        std::string folder;
        bool on;
        bool synced;
    };
    const Case cases[] = {
        {"/home/pilot/Documents", true, true},
        {"/home/pilot/Desktop/Footage/x", true, true},
        {"/home/pilot/Documents2", true, false},
        {"/home/pilot/Footage/../Documents/a", true, true},
        {"/home/pilot/Documents", false, false},
        {"/home/pilot/Desktop", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StorageArea::isICloudSynced(c.folder, home, c.on), c.synced) << c.folder << " " << c.on;
}

TEST(StorageArea, TheAreaOfAnUpgradedInstallation) {
    const fs::path home = "/home/pilot";
    struct Case {
        bool enabled;
        std::optional<std::string> localPath, stagingVolume;
        std::optional<bool> iCloud;
        std::optional<std::string> area;
    };
    const Case cases[] = {
        {true, "~/Footage", std::nullopt, false, "/home/pilot/Footage"},
        {true, "~", std::nullopt, false, "/home/pilot"},
        {true, "/home/pilot/Documents/Kept", "/Volumes/Fast", true, "/Volumes/Fast/Ferrow"},
        {true, "/home/pilot/Documents/Kept", "", true, std::nullopt},
        {false, "/srv/kept", "/Volumes/Fast", false, "/Volumes/Fast/Ferrow"},
        {false, std::nullopt, std::nullopt, false, std::nullopt},
        {true, "~other/x", std::nullopt, false, "~other/x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StorageArea::migratedArea(c.enabled, c.localPath, c.stagingVolume, home, c.iCloud), c.area)
            << c.localPath.value_or("(none)");
}

TEST(StorageArea, TheVolumeOfAFolderThatDoesNotExistYet) {
    TempFolder t;
    test::TmpfsMount drive((t / "drive").string());
    if (!drive.mounted()) SKIP_OUTSIDE_CI() << "cannot mount a tmpfs here: " << drive.error();
    const auto driveDevice = StorageArea::device(t / "drive");
    ASSERT_TRUE(driveDevice);
    EXPECT_EQ(StorageArea::device(t / "drive/not/yet/made"), driveDevice);
    EXPECT_NE(StorageArea::device(t / "beside"), driveDevice);
    EXPECT_TRUE(StorageArea::sameDevice(t / "drive/a", t / "drive/b/c"));
    EXPECT_FALSE(StorageArea::sameDevice(t / "drive/a", t / "a"));
    drive.unmount();
    EXPECT_EQ(StorageArea::device(t / "drive/not/yet/made"), StorageArea::device(t.path()))
        << "an unmounted drive's path walks up to the volume below";
}

}  // namespace
}  // namespace ferrow
