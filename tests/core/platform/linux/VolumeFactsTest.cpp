/*
 * Checks how the facts of a volume are put together from a mount table and, where one answers, the
 * disk service on a private bus. The table is written by hand, so no real mount is needed; the
 * service refines what the table says, and the table stands alone when the service is absent.
 */
#include "platform/VolumeFacts.hpp"

#include <gtest/gtest.h>

#include "support/PrivateBus.hpp"
#include "support/Requirement.hpp"
#include "support/StandInDiskService.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

using test::TempFolder;

TEST(VolumeFacts, FileSystemNames) {
    struct Case {
        const char* type;
        const char* version;
        const char* name;
    };
    // The version shows in the name for vfat alone: FAT32 gives "MS-DOS FAT32", an empty one plain
    // "MS-DOS FAT", while the 1.0 of exfat and ext4 is dropped. A type without a name of its own,
    // such as fuseblk, comes back as it is.
    for (const Case& c : {Case{"exfat", "1.0", "ExFAT"}, Case{"vfat", "FAT32", "MS-DOS FAT32"},
                          Case{"vfat", "FAT16", "MS-DOS FAT16"}, Case{"vfat", "", "MS-DOS FAT"},
                          Case{"msdos", "", "MS-DOS FAT"}, Case{"apfs", "", "APFS"}, Case{"hfsplus", "", "HFS+"},
                          Case{"ext4", "1.0", "ext4"}, Case{"fuseblk", "", "fuseblk"}}) {
        VolumeFacts f;
        f.fsType = c.type;
        f.fsVersion = c.version;
        EXPECT_EQ(f.fileSystemName(), c.name) << c.type << " " << c.version;
    }
}

TEST(VolumeFacts, TheDiskServiceNamesAFuseMountAndTheFatVariant) {
    test::PrivateBus bus;
    if (!bus.started()) SKIP_OUTSIDE_CI() << "no private bus: " << bus.error();
    test::StandInDiskService disks(bus.address());
    ASSERT_TRUE(disks.started()) << disks.error();
    TempFolder dir;
    const std::string exfatMount = dir.folder("media/SD CARD");
    const std::string fatMount = dir.folder("media/TF64");
    disks.addVolume({.name = "sdc1", .fsType = "exfat", .fsVersion = "1.0", .label = "SD CARD", .mountPoint = exfatMount});
    disks.addVolume({.name = "sdd1", .fsType = "vfat", .fsVersion = "FAT16", .label = "TF64", .mountPoint = fatMount});
    const std::vector<MountEntry> table = {
        {"/", "ext4", "/dev/vda", "rw", "rw", 254, 0},
        {exfatMount, "fuseblk", "/dev/sdc1", "rw,nosuid", "rw,allow_other", 8, 33},
        {fatMount, "vfat", "/dev/sdd1", "rw,nosuid", "rw", 8, 49},
    };
    const DiskService service(bus.address());

    // The root entry "/" also contains this path, so the nearest mount above it has to win.
    auto facts = VolumeFacts::of(exfatMount + "/DCIM", table, &service);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->mountPoint, exfatMount);
    EXPECT_EQ(facts->volumeName, "SD CARD");
    EXPECT_EQ(facts->label, "SD CARD");
    EXPECT_EQ(facts->fsType, "exfat");
    EXPECT_EQ(facts->fileSystemName(), "ExFAT");
    EXPECT_GT(facts->totalBytes, 0u);

    facts = VolumeFacts::of(fatMount, table, &service);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->fileSystemName(), "MS-DOS FAT16");

    // Without the service the mount table's word stands.
    EXPECT_EQ(VolumeFacts::of(exfatMount, table, nullptr)->fsType, "fuseblk");
    // A bus that runs but has no disk service on it: the table's vfat carries no version, so FAT16
    // shrinks to "MS-DOS FAT".
    test::PrivateBus empty;
    ASSERT_TRUE(empty.started()) << empty.error();
    const DiskService absent(empty.address());
    EXPECT_EQ(VolumeFacts::of(fatMount, table, &absent)->fileSystemName(), "MS-DOS FAT");
}

TEST(VolumeFacts, OfAFolderOnThisMachine) {
    TempFolder dir;
    // The file system differs between machines, so no exact value is expected.
    auto facts = VolumeFacts::bounded(dir.path());
    ASSERT_TRUE(facts);
    EXPECT_FALSE(facts->fsType.empty());
    EXPECT_GT(facts->totalBytes, 0u);
}

}  // namespace
}  // namespace ferrow
