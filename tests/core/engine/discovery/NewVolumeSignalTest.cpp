// A card mounted by the disk service reaches card discovery through the
// service's signals, with no scan of the volumes folder; where no disk
// service answers, the folder scan finds it instead.

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "engine/discovery/CardDiscovery.hpp"
#include "platform/DiskService.hpp"
#include "platform/VolumeMonitor.hpp"
#include "support/Eventually.hpp"
#include "support/VolumeEvents.hpp"
#include "support/PrivateBus.hpp"
#include "support/Requirement.hpp"
#include "support/StandInDiskService.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

using test::eventually;
using test::TempFolder;

TEST(NewVolumeSignal, AMountAnnouncedByTheDiskServiceIsDiscoveredAsACard) {
    test::PrivateBus bus;
    if (!bus.started()) SKIP_OUTSIDE_CI() << "no private bus: " << bus.error();
    test::StandInDiskService disks(bus.address());
    ASSERT_TRUE(disks.started()) << disks.error();
    TempFolder dir;
    const std::string media = dir.folder("media").string();
    // A mount root outside the list given to the monitor. The volume mounted here later must not
    // be reported.
    const std::string elsewhere = dir.folder("mnt").string();
    dir.folder("media/TF128/DCIM/100MEDIA");
    dir.file("media/TF128/DCIM/100MEDIA/DJI_0001.MP4", "clip");
    dir.folder("media/OLD");
    disks.addVolume({.name = "sdy1", .label = "OLD", .mountPoint = media + "/OLD", .mountRoot = media});

    // A folder scan that would find everything: it must not be what reports.
    int folderScans = 0;
    // The first argument is the scan interval in seconds, an hour here, so no timed scan falls
    // within the test. Each call of the scan is counted.
    VolumeMonitor monitor(3600, [&folderScans] {
        ++folderScans;
        return std::optional<std::set<std::string>>(std::set<std::string>{});
    }, std::make_shared<const DiskService>(bus.address()), [media] { return std::vector<std::string>{media}; });
    test::VolumeEvents seen;
    // Following starts before the monitor does, so the note it writes at startup is not missed.
    seen.follow(monitor);
    monitor.start();
    // A known set means that the baseline is taken. Adding the card earlier could make it part of
    // the baseline, and it would then not be reported as new.
    ASSERT_TRUE(eventually([&] { return monitor.known().has_value(); }));
    EXPECT_TRUE(monitor.followsDiskService());
    EXPECT_EQ(seen.of(&test::VolumeEvents::notes),
              (std::vector<std::string>{"volume monitor: new volumes are reported by the disk service"}));
    EXPECT_EQ(*monitor.known(), (std::set<std::string>{media + "/OLD"}));  // the baseline: never reported

    // A new card: its block appears unmounted, then the service mounts it.
    disks.addVolume({.name = "sdz1", .label = "TF128", .mountRoot = media});
    // SYSTEM is mounted before TF128, so a wrong report of it would normally be in the list by the
    // time the card arrives.
    disks.addVolume({.name = "sdx1", .label = "SYSTEM", .mountPoint = elsewhere + "/SYSTEM", .mountRoot = elsewhere});
    disks.setMountPoint("sdz1", media + "/TF128");
    ASSERT_TRUE(eventually([&] { return !seen.of(&test::VolumeEvents::added).empty(); }));
    // Fatal on a mismatch, because the next line takes the first element.
    ASSERT_EQ(seen.of(&test::VolumeEvents::added), (std::vector<std::string>{media + "/TF128"}));
    const CardDiscovery::CardTest test = CardDiscovery::isCardVolume(seen.of(&test::VolumeEvents::added)[0]);
    EXPECT_TRUE(test.isCard) << test.reason;
    EXPECT_EQ(CardDiscovery::findDCIM(media + "/TF128"), (std::vector<std::string>{media + "/TF128/DCIM"}));

    disks.removeVolume("sdz1");
    ASSERT_TRUE(eventually([&] { return !seen.of(&test::VolumeEvents::removed).empty(); }));
    // A removal is reported by the path where the volume was mounted, not by its device name.
    EXPECT_EQ(seen.of(&test::VolumeEvents::removed), (std::vector<std::string>{media + "/TF128"}));
    monitor.stop();
    // The counter is a plain int that the monitor's callback changes, so it is read after the
    // monitor has been stopped.
    EXPECT_EQ(folderScans, 0);
}

// No desktop mounts the card: the monitor has the disk service mount it once
// it stayed unmounted a moment, says so, and reports it as a card.
TEST(NewVolumeSignal, ACardNothingMountsIsMountedAndDiscoveredAsACard) {
    test::PrivateBus bus;
    if (!bus.started()) SKIP_OUTSIDE_CI() << "no private bus: " << bus.error();
    test::StandInDiskService disks(bus.address());
    ASSERT_TRUE(disks.started()) << disks.error();
    TempFolder dir;
    const std::string media = dir.folder("media").string();
    // Where the service will mount it: the card's files are there already.
    dir.file("media/TF64/DCIM/100MEDIA/DJI_0001.MP4", "clip");

    // The scan gives an empty set each time, so a reported card can only have come through the
    // disk service.
    VolumeMonitor monitor(3600, [] { return std::optional<std::set<std::string>>(std::set<std::string>{}); },
                          std::make_shared<const DiskService>(bus.address()),
                          [media] { return std::vector<std::string>{media}; });
    // Set before the start and kept short so that the test does not wait long. The same value
    // appears in the expected note as "0.2 s".
    monitor.mountUnmountedAfter = 0.2;
    test::VolumeEvents seen;
    seen.follow(monitor);
    monitor.start();
    ASSERT_TRUE(eventually([&] { return monitor.known().has_value(); }));
    ASSERT_TRUE(monitor.followsDiskService());

    // No mount point is given, so the volume appears unmounted and stays so until the monitor asks
    // for the mount.
    disks.addVolume({.name = "sdz1", .fsType = "exfat", .label = "TF64", .mountRoot = media, .removableMedia = true});
    ASSERT_TRUE(eventually([&] { return !seen.of(&test::VolumeEvents::added).empty(); }));
    EXPECT_EQ(seen.of(&test::VolumeEvents::added), (std::vector<std::string>{media + "/TF64"}));
    const CardDiscovery::CardTest test = CardDiscovery::isCardVolume(media + "/TF64");
    EXPECT_TRUE(test.isCard) << test.reason;
    const auto notes = seen.of(&test::VolumeEvents::notes);
    // The first note is the one from startup and the second tells of the mount. The size is
    // checked first so that the index below is valid.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1], "disk service: mounted the card /dev/sdz1 (\u201CTF64\u201D) at " + media +
                            "/TF64 \u2014 nothing else had mounted it in 0.2 s");
    monitor.stop();
}

TEST(NewVolumeSignal, WithoutADiskServiceTheVolumesFolderIsScanned) {
    test::PrivateBus bus;
    if (!bus.started()) SKIP_OUTSIDE_CI() << "no private bus: " << bus.error();
    TempFolder dir;
    const std::string media = dir.folder("media").string();
    // Guards the set, which this thread changes while the monitor may be scanning.
    std::mutex lock;
    std::set<std::string> present;
    // An interval of 1.0 lets a scan follow soon after the insertion and gives the "every 1 s" in
    // the note.
    VolumeMonitor monitor(1.0, [&] {
        std::lock_guard<std::mutex> g(lock);
        return std::optional<std::set<std::string>>(present);
    }, std::make_shared<const DiskService>(bus.address()), [media] { return std::vector<std::string>{media}; });
    test::VolumeEvents seen;
    seen.follow(monitor);
    monitor.start();
    ASSERT_TRUE(eventually([&] { return monitor.known().has_value(); }));
    EXPECT_FALSE(monitor.followsDiskService());
    {
        // Inserted only after the baseline is known, so that the next scan sees a difference. No
        // such folder exists on disk: the returned set alone decides.
        std::lock_guard<std::mutex> g(lock);
        present.insert(media + "/CARD");
    }
    ASSERT_TRUE(eventually([&] { return !seen.of(&test::VolumeEvents::added).empty(); }));
    EXPECT_EQ(seen.of(&test::VolumeEvents::added), (std::vector<std::string>{media + "/CARD"}));
    const auto notes = seen.of(&test::VolumeEvents::notes);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "volume monitor: the disk service does not answer \u2014 looking for new volumes every 1 s");
}

}  // namespace
}  // namespace ferrow
