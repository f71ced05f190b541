/*
 * Checks how a mounted card is described on Linux from the mount table, lsblk and sysfs, and what
 * is concluded from that. A mount path is looked up in the mount table to find its device, lsblk
 * is asked about the device and its whole disk, and sysfs adds the card's own registers. The
 * results feed the media probe, the onboard-storage check, the card type and the hardware
 * identity. A script answers in place of lsblk from captured output, so no real device is needed.
 */
#include "cards/SystemDiskutil.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cards/CardHardware.hpp"
#include "cards/CardMediaProbe.hpp"
#include "cards/CardTypeClassifier.hpp"
#include "cards/DroneLink.hpp"
#include "platform/SysfsCardReaders.hpp"
#include "support/StandInTool.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

using test::StandInTool;
using test::TempFolder;

const std::string kDisks = FERROW_FIXTURES_DIR "/platform/disks";

// lsblk answering from the captured output of one machine: the file named
// after the device asked for.
std::string capturedLsblk(const std::string& folder) {
    // The loop leaves the last argument in "last", and cutting it at the final slash turns
    // /dev/sdb1 into sdb1.json. An unknown device gets an error text and exit code 32, so callers
    // meet a failing tool as well.
    return "for a in \"$@\"; do last=\"$a\"; done\n"
           "f='" + folder + "'/\"${last##*/}\".json\n"
           "if [ -f \"$f\" ]; then cat \"$f\"; else echo \"lsblk: $last: not a block device\" >&2; exit 32; fi";
}

// One captured machine with a single card mounted. The members are built in the order they are
// declared, and lsblk and disk use dir and mount, so that order must stay. It also makes the
// temporary folder the last to be destroyed.
struct Machine {
    TempFolder dir;
    std::string mount;
    StandInTool lsblk;
    SystemDiskutil disk;

    Machine(const std::string& fixture, const std::string& device, const std::string& fsType)
        : mount(dir.folder("media/pilot/Untitled").string()),
          lsblk(dir.path().string(), "lsblk", capturedLsblk(kDisks + "/" + fixture)),
          disk(DiskFactsReader({lsblk.path(), kDisks + "/" + fixture + "/sys",
                                [m = mount, device, fsType] {
                                    // The root entry is there so that the card has to be found by
                                    // its mount point and not by being the sole row.
                                    return std::vector<MountEntry>{{"/", "ext4", "/dev/vda1", "rw", "rw", 254, 1},
                                                                   {m, fsType, device, "rw,nosuid", "rw", 8, 17}};
                                }})) {}
};

TEST(SystemDiskutil, DescribesCardsFromLsblkAndSysfs) {
    struct Case {
        std::string fixture, device, mountType;
        CardMediaProbe probe;
        std::vector<std::string> asked;  // the devices lsblk was asked about
        bool onboard;
        std::string kind, kindSource;
    };
    const std::string cols = DiskFactsReader::columns();
    // The device is asked about before its whole disk. The drone's storage has no partition, so
    // sdc is its own whole disk and is asked about twice. For the two cards the media does not
    // settle the type and the lane does, while the drone is recognised from its media alone.
    const std::vector<Case> cases = {
        {"usb-sd-reader", "/dev/sdb1", "exfat",
         {"Generic- SD/MMC", "USB", "Generic- SD/MMC", false, true, 512, 127.9, "ExFAT", "6238-3A61"},
         {"/dev/sdb1", "/dev/sdb"}, false, "tf_drone", "lane"},
        {"mmc-slot", "/dev/mmcblk0p1", "vfat",
         {"SD64G", "Secure Digital", "Built-in SD card reader", true, true, 512, 63.9, "MS-DOS FAT32", "3E4F-1A2B"},
         {"/dev/mmcblk0p1", "/dev/mmcblk0"}, false, "tf_drone", "lane"},
        // A drone's own storage: no partition table, a size no card has.
        {"usb-drone", "/dev/sdc", "exfat",
         {"Linux File-Stor Gadget", "USB", "Linux File-Stor Gadget", false, true, 512, 58.2, "ExFAT", "0000-0001"},
         {"/dev/sdc", "/dev/sdc"}, true, "onboard", "media"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        Machine m(c.fixture, c.device, c.mountType);
        const CardMediaProbe probe = CardMediaProbe::probe(m.mount, &m.disk);
        EXPECT_EQ(probe, c.probe);
        std::vector<std::vector<std::string>> expected;
        // The options ask for JSON, sizes in bytes and no child devices. The "--" ends the
        // options, so that what follows is taken as a device even if it starts with a dash.
        for (const std::string& d : c.asked) expected.push_back({"-J", "-b", "-d", "-o", cols, "--", d});
        // Comparing the full lists also fixes the number of calls, so an extra run of lsblk would
        // fail here.
        EXPECT_EQ(m.lsblk.argLists(), expected);
        EXPECT_EQ(DroneLink::isOnboardStorage(probe, "Untitled"), c.onboard);
        const auto kind = CardTypeClassifier::classify(probe, "Untitled", "fpv", "", "");
        EXPECT_EQ(kind.type, c.kind);
        EXPECT_EQ(kind.source, c.kindSource);
    }
}

TEST(SystemDiskutil, OnlyAMountPointIsAVolume) {
    Machine m("usb-sd-reader", "/dev/sdb1", "exfat");
    EXPECT_TRUE(m.disk.info(m.mount + "/DCIM").empty());  // a folder on the card is not the volume
    // The mount table alone rules the folder out, before lsblk is started.
    EXPECT_TRUE(m.lsblk.argLists().empty());
    // A trailing slash still names the same mount point.
    EXPECT_FALSE(m.disk.info(m.mount + "/").empty());
    EXPECT_TRUE(m.disk.info("/dev/sdz").empty());  // lsblk knows no such device
}

TEST(SystemDiskutil, AShareIsKnownOnlyByItsFileSystem) {
    Machine m("usb-sd-reader", "nas.local:/footage", "nfs4");
    // A network share has no block device behind it, so lsblk is not asked and the type from the
    // mount table is the one fact given.
    EXPECT_EQ(m.disk.info(m.mount).dumps(), R"({"FilesystemName": "nfs4"})");
    EXPECT_TRUE(m.lsblk.argLists().empty());
}

TEST(SystemDiskutil, OlderLsblkWritesFlagsAndSizesAsText) {
    // The sysfs folder does not exist, so these facts come from the lsblk text alone.
    const auto facts = DiskFactsReader::fromLsblk(
        R"({"blockdevices": [{"name": "sdd", "type": "disk", "tran": "usb", "rm": "1", "hotplug": "0", "rota": "0",
            "size": "31914983424", "vendor": "SanDisk ", "model": "Extreme  Pro", "fstype": "vfat", "fsver": "FAT16"}]})",
        "/nonexistent");
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->removable, true);
    // The rota value "0" means that nothing rotates, so it turns into true here.
    EXPECT_EQ(facts->solidState, true);
    EXPECT_EQ(facts->totalSize, 31914983424u);
    // Vendor and model are joined, with the trailing and doubled spaces brought down to one.
    EXPECT_EQ(facts->mediaName, "SanDisk Extreme Pro");
    EXPECT_EQ(facts->fileSystem, "MS-DOS FAT16");
    EXPECT_EQ(facts->parentWholeDisk, "sdd");
    EXPECT_FALSE(DiskFactsReader::fromLsblk("not json", "/sys"));
    // The name is a path rather than a plain device name, so no facts are made from it.
    EXPECT_FALSE(DiskFactsReader::fromLsblk(R"({"blockdevices": [{"name": "../x", "type": "disk"}]})", "/sys"));
}

TEST(SystemDiskutil, TheCardInANativeSlotNamesItselfThroughSysfs) {
    Machine m("mmc-slot", "/dev/mmcblk0p1", "vfat");
    // The mount leads to the partition, the partition to the disk mmcblk0, and that name to the
    // card's registers in sysfs.
    const auto facts = CardHardware::read(m.mount, m.disk, SysfsCardReaders(kDisks + "/mmc-slot/sys"));
    ASSERT_TRUE(facts);
    CardHardwareInfo expected;
    expected.mfrID = 3;
    expected.productName = "SD64G";
    expected.revision = "8.0";
    expected.serial = "0xa1b2c3d4";
    expected.mfgDate = "07/2021";
    expected.standardVersion = "3.0";
    expected.cardClass = "SDXC (Class 10, U3, V30)";
    expected.capacityBytes = 63864569856;
    expected.bsdName = "mmcblk0";
    EXPECT_EQ(*facts, expected);
    // The key joins manufacturer, serial, date and product name. The manufacturer is padded to two
    // digits, so 3 becomes 03.
    EXPECT_EQ(facts->identityKey(), "cid:03-0xa1b2c3d4-07/2021-SD64G");
    EXPECT_EQ(facts->vendor(), "SanDisk");
    // This is the part of cardClass within the brackets.
    EXPECT_EQ(facts->speedClassText(), "Class 10, U3, V30");
    // 63864569856 bytes are 63.9 GB, which is taken up to the size printed on a card, 64.
    EXPECT_EQ(CardHardware::marketingGB(*facts->capacityBytes), 64);

    // Behind USB the card's registers are hidden: no facts, so the card is
    // known by its weaker keys.
    for (const auto& [fixture, device, type] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"usb-sd-reader", "/dev/sdb1", "exfat"}, {"usb-drone", "/dev/sdc", "exfat"}}) {
        Machine usb(fixture, device, type);
        EXPECT_FALSE(CardHardware::read(usb.mount, usb.disk, SysfsCardReaders(kDisks + "/" + fixture + "/sys")))
            << fixture;
    }
}

TEST(SystemDiskutil, ACFexpressCardOnPCIeIsAnNVMeDevice) {
    // The whole-disk name is the one fact needed to find the device in sysfs, so the mount path
    // does not have to exist.
    class Namespace : public DiskutilReading {
    public:
        PropertyList info(const std::string&) const override { return {{"ParentWholeDisk", "nvme0n1"}}; }
    };
    const SysfsCardReaders sysfs(kDisks + "/nvme-slot/sys");
    const auto facts = CardHardware::read("/media/pilot/CFX", Namespace(), sysfs);
    ASSERT_TRUE(facts);
    EXPECT_TRUE(facts->nvme);
    EXPECT_EQ(facts->productName, "NEXTORAGE CARD 1");
    EXPECT_EQ(facts->serial, "AB12CD34");
    EXPECT_EQ(facts->revision, "V1.2");
    EXPECT_EQ(facts->capacityBytes, 1000204886016);
    // Unlike the cid key above, this one puts the product name and serial in lower case.
    EXPECT_EQ(facts->identityKey(), "nvme:nextorage card 1-ab12cd34");
    // An NVMe card is not listed among the card readers, so its facts must come by a separate
    // route.
    EXPECT_EQ(sysfs.cardReaders(), R"({"SPCardReaderDataType": []})");

    // A slot whose card shows only some of its registers: what is missing is absent.
    test::TempFolder sys;
    sys.file("class/block/mmcblk1/device/name", "SU08G\n");
    // Neither register holds a usable value, so the class falls back to plain "SD" instead of the
    // whole card being rejected.
    sys.file("class/block/mmcblk1/device/ssr", "zz");
    sys.file("class/block/mmcblk1/device/scr", "12");
    const auto sparse = CardHardware::parseCardReader(*SysfsCardReaders(sys.path()).cardReaders(), "mmcblk1");
    ASSERT_TRUE(sparse);
    EXPECT_EQ(sparse->productName, "SU08G");
    EXPECT_EQ(sparse->cardClass, "SD");
    EXPECT_FALSE(sparse->mfrID || sparse->serial || sparse->standardVersion || sparse->capacityBytes);
    // A product name alone is shared by many cards, so it yields no identity key.
    EXPECT_FALSE(sparse->identityKey());
    sys.file("class/block/mmcblk2/device/type", "SDIO");  // a Wi-Fi chip on the bus is no card
    EXPECT_FALSE(CardHardware::parseCardReader(*SysfsCardReaders(sys.path()).cardReaders(), "mmcblk2"));
}

}  // namespace
}  // namespace ferrow
