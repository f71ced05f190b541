/*
 * Checks what is learned about a mounted card from the disk service and sysfs, and what is
 * concluded from it: media probe, card type, onboard storage and hardware identity. Most tests
 * build a Machine, which describes one card on a private bus and gives a DiskFactsReader a fixed
 * mount table. They must check that it is ready before using its reader. The last test needs no
 * bus: it answers with a hand-made reader and reads sysfs trees from folders.
 */
#include "platform/DiskFacts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cards/CardHardware.hpp"
#include "cards/CardMediaProbe.hpp"
#include "cards/CardTypeClassifier.hpp"
#include "cards/DroneLink.hpp"
#include "platform/linux/SysfsCardReaders.hpp"
#include "support/PrivateBus.hpp"
#include "support/Requirement.hpp"
#include "support/StandInDiskService.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

using test::TempFolder;
using Disks = test::StandInDiskService;

const std::string kDisks = FERROW_FIXTURES_DIR "/platform/disks";

// One machine's card as the disk service describes it: the whole disk, the
// file system (on a partition or on the whole disk), the drive that holds it.
struct CardOnBus {
    std::string wholeDisk;   // "sdb"
    std::string partition;   // "sdb1", or empty: the file system is on the whole disk
    Disks::Drive drive;
    std::string fsType, fsVersion, uuid;
    // Both in bytes. fsSize is used only when there is a partition, so usbDrone leaves it at 0.
    std::uint64_t diskSize = 0, fsSize = 0;
};

// A private bus with the stand-in disk service describing one card, and a
// reader over it with the card mounted in its mount table.
struct Machine {
    // Member order matters: mount is created inside dir, and destruction runs backwards, so the
    // reader and the service go before the bus they talk to.
    TempFolder dir;
    std::string mount = dir.folder("media/pilot/Untitled").string();
    test::PrivateBus bus;
    std::unique_ptr<Disks> service;
    std::unique_ptr<DiskFactsReader> disk;

    // The mount source and type are given apart from the card, so a test can mount something the
    // disk service does not describe, such as a network share.
    Machine(const CardOnBus& card, const std::string& mountSource, const std::string& mountType,
            const std::string& sysfsRoot = {}) {
        // Returning early leaves service and disk null, which is why tests ask ready before they
        // touch either.
        if (!bus.started()) return;
        service = std::make_unique<Disks>(bus.address());
        if (!service->started()) return;
        service->addDrive("Card", card.drive);
        Disks::Volume whole;
        whole.name = card.wholeDisk;
        whole.drive = "Card";
        whole.size = card.diskSize;
        // Without a partition the file system and its details belong to the whole disk; otherwise
        // they go to the partition volume below and stay blank here.
        whole.fileSystem = card.partition.empty();
        whole.fsType = card.partition.empty() ? card.fsType : "";
        whole.fsVersion = card.partition.empty() ? card.fsVersion : "";
        whole.uuid = card.partition.empty() ? card.uuid : "";
        service->addVolume(whole);
        if (!card.partition.empty()) {
            Disks::Volume part;
            part.name = card.partition;
            part.drive = "Card";
            // Names the disk whose partition table holds this volume, the link from a partition
            // back to its whole disk.
            part.table = card.wholeDisk;
            part.size = card.fsSize;
            part.fsType = card.fsType;
            part.fsVersion = card.fsVersion;
            part.uuid = card.uuid;
            service->addVolume(part);
        }
        std::string sys = sysfsRoot;
        // Without a fixture tree, a minimal one is made that holds only the block size. The 512
        // expected in the probes comes from here, and no card registers can be found in it.
        if (sys.empty()) {
            sys = dir.folder("sys").string();
            for (const std::string& name : {card.wholeDisk, card.partition})
                if (!name.empty()) dir.file("sys/class/block/" + name + "/queue/logical_block_size", "512\n");
        }
        // The mount table function captures its strings by value, because it is called long after
        // the constructor's reference parameters are gone.
        disk = std::make_unique<DiskFactsReader>(DiskFactsReader::Sources{
            std::make_shared<const DiskService>(bus.address()), sys,
            [m = mount, mountSource, mountType] {
                return std::vector<MountEntry>{{"/", "ext4", "/dev/vda1", "rw", "rw", 254, 1},
                                               {m, mountType, mountSource, "rw,nosuid", "rw", 8, 17}};
            }});
    }

    bool ready() const { return bus.started() && service && service->started(); }
    // Reads the service only if the bus started, the one case in which the constructor has created
    // it.
    std::string why() const { return bus.started() ? service->error() : bus.error(); }
};

// The disk has 127865454592 bytes and the partition 127817449472. In decimal gigabytes that is
// 127.9 against 127.8, so the expected 127.9 shows that the size of the whole disk is reported.
const CardOnBus usbReader{"sdb", "sdb1", {"Generic-", "SD/MMC", "usb", true, true, -1, 127865454592},
                          "exfat", "1.0", "6238-3A61", 127865454592, 127817449472};
const CardOnBus mmcSlot{"mmcblk0", "mmcblk0p1", {"", "SD64G", "sdio", true, false, 0, 63864569856},
                        "vfat", "FAT32", "3E4F-1A2B", 63864569856, 63860375552};
// The empty partition name puts the file system directly on sdc, the layout the onboard storage
// check has to recognise.
const CardOnBus usbDrone{"sdc", "", {"Linux", "File-Stor Gadget", "usb", true, true, -1, 58200000000},
                         "exfat", "1.0", "0000-0001", 58200000000, 0};

TEST(DiskFacts, DescribesCardsFromTheDiskService) {
    struct Case {
        std::string name;
        CardOnBus card;
        std::string device;
        CardMediaProbe probe;
        bool onboard;
        std::string kind, kindSource;
    };
    const std::vector<Case> cases = {
        {"USB SD reader", usbReader, "/dev/sdb1",
         {"Generic- SD/MMC", "USB", "Generic- SD/MMC", false, true, 512, 127.9, "ExFAT", "6238-3A61"}, false,
         "tf_drone", "lane"},
        {"native SD slot", mmcSlot, "/dev/mmcblk0p1",
         {"SD64G", "Secure Digital", "Built-in SD card reader", true, true, 512, 63.9, "MS-DOS FAT32", "3E4F-1A2B"},
         false, "tf_drone", "lane"},
        // A drone's own storage: no partition table, a size no card has.
        {"drone over USB", usbDrone, "/dev/sdc",
         {"Linux File-Stor Gadget", "USB", "Linux File-Stor Gadget", false, true, 512, 58.2, "ExFAT", "0000-0001"},
         true, "onboard", "media"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m(c.card, c.device, c.card.fsType);
        // Outside CI a machine that cannot start a private bus skips the test instead of failing
        // it.
        if (!m.ready()) SKIP_OUTSIDE_CI() << "no private bus: " << m.why();
        const CardMediaProbe probe = CardMediaProbe::probe(m.mount, m.disk.get());
        EXPECT_EQ(probe, c.probe);
        EXPECT_EQ(DroneLink::isOnboardStorage(probe, "Untitled"), c.onboard);
        // The same hints are passed for all three. The two cards take their type from the lane,
        // while the drone is settled by the medium itself, as the source "media" shows.
        const auto kind = CardTypeClassifier::classify(probe, "Untitled", "fpv", "", "");
        EXPECT_EQ(kind.type, c.kind);
        EXPECT_EQ(kind.source, c.kindSource);
        EXPECT_TRUE(m.service->calls().empty()) << "reading facts calls no method but the listing";
    }
}

TEST(DiskFacts, OnlyAMountPointIsAVolume) {
    Machine m(usbReader, "/dev/sdb1", "exfat");
    if (!m.ready()) SKIP_OUTSIDE_CI() << "no private bus: " << m.why();
    EXPECT_FALSE(m.disk->facts(m.mount + "/DCIM"));  // a folder on the card is not the volume
    // A trailing slash still names the same mount point.
    EXPECT_TRUE(m.disk->facts(m.mount + "/"));
    EXPECT_FALSE(m.disk->facts("/dev/sdz"));  // the service knows no such device
}

TEST(DiskFacts, AShareIsKnownOnlyByItsFileSystem) {
    // The mount source is a host and path, not a device, so the type in the mount table is all
    // there is to report, even though the bus describes a card.
    Machine m(usbReader, "nas.local:/footage", "nfs4");
    if (!m.ready()) SKIP_OUTSIDE_CI() << "no private bus: " << m.why();
    DiskFacts expected;
    expected.fileSystem = "nfs4";
    EXPECT_EQ(m.disk->facts(m.mount), expected);
}

TEST(DiskFacts, WithoutADiskServiceNothingIsKnownOfADevice) {
    test::PrivateBus bus;
    if (!bus.started()) SKIP_OUTSIDE_CI() << "no private bus: " << bus.error();
    TempFolder dir;
    const std::string mount = dir.folder("media/CARD").string();
    // The mount table does list the card, but with no service on the bus and no sysfs tree that is
    // not enough to give facts, whether asked by mount point or by device.
    DiskFactsReader reader({std::make_shared<const DiskService>(bus.address()), "/nonexistent", [mount] {
                                return std::vector<MountEntry>{{mount, "vfat", "/dev/sdb1", "rw", "rw", 8, 17}};
                            }});
    EXPECT_FALSE(reader.facts(mount));
    EXPECT_FALSE(reader.facts("/dev/sdb"));
}

TEST(DiskFacts, TheCardInANativeSlotNamesItselfThroughSysfs) {
    Machine m(mmcSlot, "/dev/mmcblk0p1", "vfat", kDisks + "/mmc-slot/sys");
    if (!m.ready()) SKIP_OUTSIDE_CI() << "no private bus: " << m.why();
    // Two sources meet here: the disk facts lead from the mount point to the whole disk mmcblk0,
    // and the sysfs tree supplies the registers of the card in that slot.
    const auto facts = CardHardware::read(m.mount, *m.disk, SysfsCardReaders(kDisks + "/mmc-slot/sys"));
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
    // The key joins manufacturer, serial, date and product name, with the manufacturer number 3
    // written as two digits.
    EXPECT_EQ(facts->identityKey(), "cid:03-0xa1b2c3d4-07/2021-SD64G");
    EXPECT_EQ(facts->vendor(), "SanDisk");
    EXPECT_EQ(facts->speedClassText(), "Class 10, U3, V30");
    // 63864569856 bytes are about 63.9 decimal gigabytes, which is sold as 64.
    EXPECT_EQ(CardHardware::marketingGB(*facts->capacityBytes), 64);

    // Behind USB the card's registers are hidden: no facts, so the card is
    // known by its weaker keys.
    for (const auto& [card, device] : std::vector<std::pair<CardOnBus, std::string>>{{usbReader, "/dev/sdb1"},
                                                                                      {usbDrone, "/dev/sdc"}}) {
        Machine usb(card, device, "exfat");
        // A private bus has already started in this test, so a second one that does not is a
        // failure and no reason to skip.
        ASSERT_TRUE(usb.ready()) << usb.why();
        EXPECT_FALSE(CardHardware::read(usb.mount, *usb.disk, SysfsCardReaders(usb.dir.path().string() + "/sys")))
            << device;
    }
}

TEST(DiskFacts, ACFexpressCardOnPCIeIsAnNVMeDevice) {
    class Namespace : public DiskFactsReading {
    public:
        // Gives the same whole disk for any path, so the mount point passed below need not exist.
        std::optional<DiskFacts> facts(const std::string&) const override {
            DiskFacts f;
            f.parentWholeDisk = "nvme0n1";
            return f;
        }
    };
    const SysfsCardReaders sysfs(kDisks + "/nvme-slot/sys");
    const auto facts = CardHardware::read("/media/pilot/CFX", Namespace(), sysfs);
    ASSERT_TRUE(facts);
    EXPECT_TRUE(facts->nvme);
    EXPECT_EQ(facts->productName, "NEXTORAGE CARD 1");
    EXPECT_EQ(facts->serial, "AB12CD34");
    EXPECT_EQ(facts->revision, "V1.2");
    EXPECT_EQ(facts->capacityBytes, 1000204886016);
    // Product name and serial are lowered to small letters in the key, while the separate fields
    // keep their case.
    EXPECT_EQ(facts->identityKey(), "nvme:nextorage card 1-ab12cd34");
    // The NVMe device must not turn up among the SD cards read from the same tree.
    EXPECT_TRUE(sysfs.sdCards().empty());

    // A slot whose card shows only some of its registers: what is missing is absent.
    test::TempFolder sys;
    sys.file("class/block/mmcblk1/device/name", "SU08G\n");
    // "zz" is not hexadecimal and the "12" below is a single byte, too short for the register.
    // Both are treated as absent, and the card is still listed.
    sys.file("class/block/mmcblk1/device/ssr", "zz");
    sys.file("class/block/mmcblk1/device/scr", "12");
    std::vector<SDCardFacts> cards = SysfsCardReaders(sys.path()).sdCards();
    ASSERT_EQ(cards.size(), 1u);
    SDCardFacts sparse;
    sparse.wholeDisk = "mmcblk1";
    // The tree has no type file for this slot, and the family is then expected to be SD.
    sparse.family = "SD";
    sparse.productName = "SU08G";
    EXPECT_EQ(cards[0], sparse);
    // Without a manufacturer, serial and date there is nothing to tell two cards of this model
    // apart, so no key is made.
    EXPECT_FALSE(CardHardware::fromSDCard(cards[0]).identityKey());
    sys.file("class/block/mmcblk2/device/type", "SDIO");  // a Wi-Fi chip on the bus is no card
    cards = SysfsCardReaders(sys.path()).sdCards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].wholeDisk, "mmcblk1");
}

}  // namespace
}  // namespace ferrow
