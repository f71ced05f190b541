/*
 * Checks how a place for the staging copy is picked when the usual one is too full. volumes()
 * turns mounts into candidates and drops those that may not be used; choose() splits the
 * candidates with enough room into one automatic place and a list to offer. The first three tests
 * feed them invented mounts and sizes. The last two measure real folders and real tmpfs mounts
 * instead, and the volumes root is overridden for the length of a test where mounts are matched
 * against it.
 */
#include "engine/copy/StagingFallback.hpp"

#include <sys/mount.h>

#include <gtest/gtest.h>

#include "platform/VolumesRoot.hpp"
#include "support/Requirement.hpp"
#include "support/TempFolder.hpp"
#include "support/TmpfsMount.hpp"

namespace ferrow {
namespace {

using StagingFallback::MountInfo;
using test::TempFolder;

constexpr std::uint64_t kGB = 1'000'000'000ULL;

StagingCandidate candidate(const std::string& label, std::uint64_t free, bool robust) {
    return StagingCandidate{"/media/pilot/" + label + "/ferrow-staging", label, free, robust, robust ? "ext4" : "exfat"};
}

TEST(StagingFallback, RequiredAddsFivePercent) {
    EXPECT_EQ(StagingFallback::required(100 * kGB), 105 * kGB);
    EXPECT_EQ(StagingFallback::required(39), 40u);  // integer division
    // Five percent on top of the largest value would wrap round to a small number and make a drive
    // look roomy enough, so the sum stops at the maximum.
    EXPECT_EQ(StagingFallback::required(UINT64_MAX), UINT64_MAX);

    // The limit is inclusive: for 100 GB, exactly 105 GB free is enough and one byte less is not.
    // Neither place is robust, so the one that fits lands in the manual list.
    auto exact = candidate("Exact", 105 * kGB, false);
    auto short1 = candidate("Short", 105 * kGB - 1, false);
    auto choice = StagingFallback::choose({short1, exact}, 100 * kGB);
    EXPECT_EQ(choice.manual, std::vector<StagingCandidate>{exact});
}

TEST(StagingFallback, ChoosesTheRoomiestRobustPlaceAndOffersTheRest) {
    auto ssdSmall = candidate("SSD1", 300 * kGB, true);
    auto ssdLarge = candidate("SSD2", 900 * kGB, true);
    auto reader = candidate("READER", 500 * kGB, false);
    auto share = candidate("NAS", 700 * kGB, false);
    auto tiny = candidate("TINY", 10 * kGB, true);

    // 200 GB needs 210 GB free, which leaves out TINY although it is robust. Of the two robust
    // drives that fit, the 900 GB one wins over the 300 GB one.
    auto both = StagingFallback::choose({ssdSmall, reader, ssdLarge, tiny}, 200 * kGB);
    EXPECT_EQ(both.automatic, ssdLarge);
    EXPECT_EQ(both.manual, std::vector<StagingCandidate>{reader});  // SSD1 is in neither list

    auto onlyManual = StagingFallback::choose({reader, share, tiny}, 200 * kGB);
    EXPECT_FALSE(onlyManual.automatic);
    EXPECT_EQ(onlyManual.manual, (std::vector<StagingCandidate>{share, reader}));

    auto a = candidate("A", 500 * kGB, false), b = candidate("B", 500 * kGB, false);
    EXPECT_EQ(StagingFallback::choose({a, b}, kGB).manual, (std::vector<StagingCandidate>{a, b}));  // stable
    EXPECT_EQ(StagingFallback::choose({}, kGB), StagingFallback::Choice{});
}

TEST(StagingFallback, VolumesLeaveOutWhatMustNeverHoldAStagingCopy) {
    VolumesRoot::ScopedOverride root("/media/pilot");
    const std::vector<MountInfo> mounts = {
        {"/", "ext4", "/dev/vda", true, false, 50 * kGB},                                    // outside the root
        {"/media/pilot/TF128", "vfat", "/dev/sdb1", true, false, 20 * kGB},                  // the card itself
        {"/media/pilot/Backup", "ext4", "/dev/sdc1", true, true, 900 * kGB},                 // read-only
        {"/media/pilot/Cloud", "fuse.rclone", "valdrisk:footage", false, false, 1000 * kGB}, // excluded source
        {"/media/pilot/Ingest", "ext4", "/dev/sdd1", true, false, 800 * kGB},
        {"/media/pilot/Ingest/inner", "ext4", "/dev/sde1", true, false, 100 * kGB},          // inside an excluded path
        {"/media/pilot/NAS", "nfs4", "nas:/footage", false, false, 2000 * kGB},
        {"/media/pilot/SD CARD", "exfat", "/dev/sdf1", true, false, 60 * kGB},
        {"/media/pilot/Mirror", "btrfs", "//nas/share", false, false, 100 * kGB},           // not local: never robust
    };
    // Excluded paths are given here with and without a trailing slash, and an excluded source by
    // its beginning: "valdrisk:" drops "valdrisk:footage". What remains keeps the order of the
    // mounts.
    auto list = StagingFallback::volumes(mounts, {"/media/pilot/TF128/", "/media/pilot/Ingest/inner", "/media/pilot/Ingest/"},
                                         std::nullopt, {"valdrisk:"});
    EXPECT_EQ(list, (std::vector<StagingCandidate>{
                        {"/media/pilot/NAS/ferrow-staging", "NAS", 2000 * kGB, false, "nfs4"},
                        {"/media/pilot/SD CARD/ferrow-staging", "SD CARD", 60 * kGB, false, "exfat"},
                        {"/media/pilot/Mirror/ferrow-staging", "Mirror", 100 * kGB, false, "btrfs"},
                    }));

    // With nothing excluded, seven of the nine mounts remain: the one outside the root and the
    // read-only one still drop out. Ingest is third, after TF128 and Cloud.
    auto all = StagingFallback::volumes(mounts, {}, std::nullopt, {});
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all[2].label, "Ingest");
    EXPECT_TRUE(all[2].robust);
}

TEST(StagingFallback, TheInternalPlaceIsMeasuredOnItsNearestExistingFolder) {
    TempFolder dir;
    const std::string internal = dir / "support/ferrow/staging";  // does not exist yet
    // The free space and file system come from a folder above, yet the path reported is the one
    // asked for, with no ferrow-staging added.
    auto list = StagingFallback::volumes(std::vector<MountInfo>{}, {}, internal, {});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, internal);
    EXPECT_EQ(list[0].label, "Internal disk");
    EXPECT_TRUE(list[0].robust);
    EXPECT_GT(list[0].freeBytes, 0u);
    EXPECT_FALSE(list[0].fsType.empty());
}

TEST(StagingFallback, ReadsTheLiveMountsUnderTheVolumesRoot) {
    TempFolder dir;
    test::TmpfsMount ram(dir / "media/RAM", "size=8m");
    if (!ram.mounted()) SKIP_OUTSIDE_CI() << "cannot mount here: " << ram.error();
    test::TmpfsMount locked(dir / "media/Locked", "size=1m");
    ASSERT_TRUE(locked.mounted());
    test::TmpfsMount frozen(dir / "media/Frozen", "size=1m");
    ASSERT_TRUE(frozen.mounted());
    ASSERT_EQ(::mount("none", (dir / "media/Frozen").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);

    VolumesRoot::ScopedOverride root(dir / "media");
    auto mounts = StagingFallback::mountsUnderVolumes();
    ASSERT_EQ(mounts.size(), 3u);
    EXPECT_EQ(mounts[0].path, dir / "media/Frozen");  // sorted by path
    EXPECT_TRUE(mounts[0].readOnly);
    EXPECT_EQ(mounts[2].path, dir / "media/RAM");
    EXPECT_EQ(mounts[2].fsType, "tmpfs");
    EXPECT_FALSE(mounts[2].readOnly);
    EXPECT_GT(mounts[2].freeBytes, 7'000'000u);
    EXPECT_LE(mounts[2].freeBytes, 8u * 1024 * 1024);

    // This overload reads the live mounts itself. Locked goes because its path is excluded and
    // Frozen because it is read-only, which leaves RAM alone.
    auto list = StagingFallback::volumes({dir / "media/Locked"}, std::nullopt, {});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, dir / "media/RAM/ferrow-staging");
    EXPECT_EQ(list[0].label, "RAM");
    EXPECT_FALSE(list[0].robust);  // tmpfs does not survive a power cut
}

}  // namespace
}  // namespace ferrow
