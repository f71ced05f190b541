/*
 * Checks how mountinfo text becomes mount entries and how a path or a device is matched to one of
 * them. Four tests parse the same recorded table, so their indexes, counts and mount points are
 * tied to that fixture; another reads the live table of the machine, and the last covers the
 * volumes folder and its scoped override. Lookups take the full table in file order, where a later
 * line can cover an earlier one.
 */
#include "platform/MountTable.hpp"
#include "platform/VolumesRoot.hpp"

#include <gtest/gtest.h>

#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

std::vector<MountEntry> fixtureTable() {
    return MountTable::parse(test::readFile(FERROW_FIXTURES_DIR "/platform/mountinfo-removable.txt"));
}

// Returns a reference into the table, so the caller must keep the table alive. With two mounts on
// one point it finds the earlier one; a missing point throws, which gtest reports as a failure.
const MountEntry& at(const std::vector<MountEntry>& table, const std::string& mountPoint) {
    for (const auto& e : table) {
        if (e.mountPoint == mountPoint) return e;
    }
    throw std::runtime_error("no mount at " + mountPoint);
}

TEST(MountTable, ParsesMountinfoFields) {
    auto table = fixtureTable();
    ASSERT_EQ(table.size(), 10u);  // the malformed last line is skipped

    const auto& card = table[2];
    EXPECT_EQ(card.mountPoint, "/media/pilot/TF128_A3S.7");
    EXPECT_EQ(card.fsType, "vfat");
    EXPECT_EQ(card.source, "/dev/sdb1");
    EXPECT_EQ(card.major, 8u);
    EXPECT_EQ(card.minor, 17u);
    EXPECT_FALSE(card.readOnly());
    EXPECT_TRUE(card.isLocal());

    EXPECT_EQ(table[3].mountPoint, "/media/pilot/SD CARD");          // \040
    EXPECT_EQ(table[9].mountPoint, "/media/pilot/Tab\tand\\slash");  // \011 and \134
}

TEST(MountTable, ReadOnlyAndNetworkMounts) {
    auto table = fixtureTable();
    EXPECT_TRUE(at(table, "/media/pilot/Backup").readOnly());
    EXPECT_FALSE(at(table, "/media/pilot/NAS").isLocal());      // nfs4
    EXPECT_FALSE(at(table, "/media/pilot/Cloud").isLocal());    // FUSE over a remote
    EXPECT_TRUE(at(table, "/media/pilot/SD CARD").isLocal());   // fuseblk on a device
    EXPECT_TRUE(MountTable::isNetworkType("cifs", "//nas/share"));
    EXPECT_FALSE(MountTable::isNetworkType("fuse.gocryptfs", "/home/pilot/.vault"));
}

TEST(MountTable, LaterMountsHideEarlierOnesOnTheSamePoint) {
    auto visible = MountTable::visible(fixtureTable());
    // Ten entries become nine: two share Scratch, and the tmpfs mounted later is the one left.
    EXPECT_EQ(visible.size(), 9u);
    EXPECT_EQ(at(visible, "/media/pilot/Scratch").fsType, "tmpfs");
}

TEST(MountTable, FindsTheEntryOfAPath) {
    auto table = fixtureTable();
    // Paths that do not exist here fall back to the deepest mount point.
    EXPECT_EQ(MountTable::entryFor(table, "/media/pilot/TF128_A3S.7/")->source, "/dev/sdb1");
    EXPECT_EQ(MountTable::entryFor(table, "/media/pilot/TF128_A3S.7/DCIM/100MEDIA")->source, "/dev/sdb1");
    // A mount point matches whole path components: TF128_A3S.77 merely begins with TF128_A3S.7, so
    // it falls back to the root.
    EXPECT_EQ(MountTable::entryFor(table, "/media/pilot/TF128_A3S.77")->mountPoint, "/");
    EXPECT_EQ(MountTable::entryFor(table, "/media/pilot/Scratch")->fsType, "tmpfs");

    EXPECT_EQ(MountTable::entryForSource(table, "/dev/sdc1")->mountPoint, "/media/pilot/SD CARD");
    EXPECT_FALSE(MountTable::entryForSource(table, "/dev/sde1"));  // hidden by the tmpfs
    EXPECT_FALSE(MountTable::entryForSource(table, "/dev/sdz9"));
}

TEST(MountTable, CurrentTableHoldsTheRootAndFindsExistingPaths) {
    auto table = MountTable::current();
    ASSERT_FALSE(table.empty());
    test::TempFolder dir;
    auto entry = MountTable::entryFor(table, dir.path());
    ASSERT_TRUE(entry);
    // rfind at position 0 tests for a prefix. The added slash keeps /tmp from matching /tmpx; the
    // root already ends in one.
    EXPECT_EQ(dir.path().string().rfind(entry->mountPoint == "/" ? "/" : entry->mountPoint + "/", 0), 0u);
}

TEST(VolumesRoot, OverrideAndMembership) {
    const std::string platform = VolumesRoot::platformDefault();
    EXPECT_TRUE(platform.rfind("/media/", 0) == 0 || platform.rfind("/run/media/", 0) == 0) << platform;
    {
        // The trailing slash is dropped, and the folder does not count as inside itself.
        VolumesRoot::ScopedOverride root("/tmp/ferrow-vols/");
        EXPECT_EQ(VolumesRoot::path(), "/tmp/ferrow-vols");
        EXPECT_TRUE(VolumesRoot::contains("/tmp/ferrow-vols/CARD"));
        EXPECT_FALSE(VolumesRoot::contains("/tmp/ferrow-vols"));
        EXPECT_FALSE(VolumesRoot::contains("/tmp/ferrow-volsX/CARD"));
    }
    EXPECT_EQ(VolumesRoot::path(), platform);
}

}  // namespace
}  // namespace ferrow
