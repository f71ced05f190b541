// Cards nothing mounts: which block devices count as a removable card left
// unmounted, when the mounter asks the disk service to mount one, and that
// one without a DCIM folder is unmounted again (a stand-in service on a
// private bus, mounting below a folder of the test; time is given to each
// look).

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "platform/CardMounter.hpp"
#include "support/PrivateBus.hpp"
#include "support/Requirement.hpp"
#include "support/StandInDiskService.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

using test::StandInDiskService;

DiskVolume unmountedCard() {
    DiskVolume v;
    v.object = "/org/freedesktop/UDisks2/block_devices/sdb1";
    v.device = "/dev/sdb1";
    v.fsType = "exfat";
    v.hasFileSystem = true;
    v.usage = "filesystem";
    v.hintAuto = true;
    v.hintSystem = false;
    return v;
}

TEST(CardMounter, OnlyARemovableFileSystemMountedNowhereIsAnUnmountedCard) {
    struct Case {
        const char* what;
        void (*change)(DiskVolume&);
        bool card;
    };
    const Case cases[] = {
        {"a card in a reader, unmounted", [](DiskVolume&) {}, true},
        {"mounted already", [](DiskVolume& v) { v.mountPoints = {"/media/pilot/CARD"}; }, false},
        {"a device the service would not mount on its own (a loop device)", [](DiskVolume& v) { v.hintAuto = false; },
         false},
        {"the system's (an internal disk)", [](DiskVolume& v) { v.hintSystem = true; }, false},
        {"to be ignored", [](DiskVolume& v) { v.hintIgnore = true; }, false},
        {"an encrypted volume", [](DiskVolume& v) { v.usage = "crypto"; }, false},
        {"a file system of no known type", [](DiskVolume& v) { v.fsType.clear(); }, false},
        {"no file system the service can mount", [](DiskVolume& v) { v.hasFileSystem = false; }, false},
    };
    for (const Case& c : cases) {
        DiskVolume v = unmountedCard();
        c.change(v);
        EXPECT_EQ(CardMounter::isUnmountedCard(v), c.card) << c.what;
    }
}

struct Fixture {
    test::TempFolder media;  // where the stand-in service mounts
    std::string root = media.path().string();
    test::PrivateBus bus;
    std::unique_ptr<StandInDiskService> service;
    std::shared_ptr<const DiskService> disks;
    std::mutex lock;
    std::vector<std::string> log;

    Fixture() {
        if (!bus.started()) return;
        service = std::make_unique<StandInDiskService>(bus.address());
        disks = std::make_shared<const DiskService>(bus.address());
    }
    CardMounter mounter(double grace) {
        CardMounter m(disks, grace);
        m.onLog = [this](const std::string& line) {
            std::lock_guard<std::mutex> g(lock);
            log.push_back(line);
        };
        return m;
    }
    std::optional<double> look(CardMounter& m, CardMounter::Clock::time_point at) {
        auto known = disks->snapshot();
        EXPECT_TRUE(known) << known.error().message;
        if (!known) return std::nullopt;
        return m.look(*known, at);
    }
    std::vector<std::string> called(const std::string& method) const {
        std::vector<std::string> out;
        for (const auto& call : service->calls()) {
            if (call.method == method) out.push_back(call.object);
        }
        return out;
    }
    std::vector<std::string> mounted() const { return called("Mount"); }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> g(lock);
        return log;
    }
};

#define NEED_BUS(f) \
    if (!(f).bus.started()) SKIP_OUTSIDE_CI() << "no private bus: " << (f).bus.error()

TEST(CardMounter, ACardThatAppearsAndStaysUnmountedIsMountedOnceItsGraceEnds) {
    Fixture f;
    NEED_BUS(f);
    ASSERT_TRUE(f.service->started()) << f.service->error();
    // There before the first look: left alone, mounted or not.
    f.service->addVolume({.name = "sda1", .label = "BEFORE", .mountRoot = f.root, .removableMedia = true});
    f.service->addVolume({.name = "nvme0n1p2", .fsType = "ext4", .mountPoint = "/", .mountRoot = f.root});
    CardMounter m = f.mounter(5.0);
    const auto t0 = CardMounter::Clock::now();
    EXPECT_EQ(f.look(m, t0), std::nullopt);

    // A card appears, and an internal disk's partition nobody mounted.
    f.media.folder("DJI_CARD/DCIM/100MEDIA");
    f.service->addVolume({.name = "sdb1", .label = "DJI_CARD", .mountRoot = f.root, .removableMedia = true});
    f.service->addVolume({.name = "sdc1", .fsType = "ext4", .label = "DATA", .mountRoot = f.root});
    const auto t1 = t0 + std::chrono::seconds(10);
    const auto wait = f.look(m, t1);
    ASSERT_TRUE(wait.has_value());
    EXPECT_DOUBLE_EQ(*wait, 5.0);
    const auto second = f.look(m, t1 + std::chrono::seconds(3));
    ASSERT_TRUE(second.has_value());
    EXPECT_NEAR(*second, 2.0, 1e-6);
    EXPECT_TRUE(f.mounted().empty());

    EXPECT_EQ(f.look(m, t1 + std::chrono::seconds(5)), std::nullopt);
    EXPECT_EQ(f.mounted(), (std::vector<std::string>{StandInDiskService::blockObject("sdb1")}));
    const auto card = f.service->volume("sdb1");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->mountPoint, f.root + "/DJI_CARD");
    EXPECT_EQ(f.lines(), (std::vector<std::string>{"disk service: mounted the card /dev/sdb1 (\u201CDJI_CARD\u201D) at " +
                                                   f.root + "/DJI_CARD \u2014 nothing else had mounted it in 5 s"}));
    EXPECT_TRUE(f.called("Unmount").empty());

    // Ejected but still in the reader: not mounted again while it stays.
    f.service->setMountPoint("sdb1", "");
    EXPECT_EQ(f.look(m, t1 + std::chrono::seconds(20)), std::nullopt);
    EXPECT_EQ(f.look(m, t1 + std::chrono::seconds(60)), std::nullopt);
    EXPECT_EQ(f.mounted().size(), 1u);

    // Taken out and put back: a new card.
    f.service->removeVolume("sdb1");
    EXPECT_EQ(f.look(m, t1 + std::chrono::seconds(70)), std::nullopt);
    f.service->addVolume({.name = "sdb1", .label = "DJI_CARD", .mountRoot = f.root, .removableMedia = true});
    EXPECT_TRUE(f.look(m, t1 + std::chrono::seconds(80)).has_value());
    EXPECT_EQ(f.look(m, t1 + std::chrono::seconds(85)), std::nullopt);
    EXPECT_EQ(f.mounted(), (std::vector<std::string>(2, StandInDiskService::blockObject("sdb1"))));
}

TEST(CardMounter, ACardTheDesktopMountsInItsGraceOrThatCannotBeMountedIsLeftAlone) {
    Fixture f;
    NEED_BUS(f);
    ASSERT_TRUE(f.service->started()) << f.service->error();
    CardMounter m = f.mounter(5.0);
    const auto t0 = CardMounter::Clock::now();
    EXPECT_EQ(f.look(m, t0), std::nullopt);

    f.service->addVolume({.name = "sdb1", .label = "CARD_A", .mountRoot = f.root, .removableMedia = true});
    f.service->addVolume({.name = "sdd1", .label = "CARD_B", .mountRoot = f.root, .removableMedia = true});
    EXPECT_TRUE(f.look(m, t0 + std::chrono::seconds(1)).has_value());
    // The desktop's automounter takes the first; the second is refused.
    f.service->setMountPoint("sdb1", f.root + "/CARD_A");
    f.service->refuseNext("Mount", {"org.freedesktop.UDisks2.Error.NotAuthorized", "Not authorized to perform operation"});
    EXPECT_EQ(f.look(m, t0 + std::chrono::seconds(6)), std::nullopt);
    EXPECT_EQ(f.mounted(), (std::vector<std::string>{StandInDiskService::blockObject("sdd1")}));
    EXPECT_EQ(f.lines(), (std::vector<std::string>{"disk service: /dev/sdd1 (\u201CCARD_B\u201D) could not be "
                                                   "mounted: Not authorized to perform operation"}));
    // Unmounted by the desktop later, or still unmountable: not asked again.
    f.service->setMountPoint("sdb1", "");
    EXPECT_EQ(f.look(m, t0 + std::chrono::seconds(30)), std::nullopt);
    EXPECT_EQ(f.mounted().size(), 1u);
}

// A device another program had mounted and let go, set up again at once
// with a card (a loop device reused, a card swapped in a reader), between
// two looks: the service never showed it empty, and still it is a new card.
TEST(CardMounter, ACardPutOnADeviceAnotherFileSystemLeftIsNewWithoutALookBetween) {
    Fixture f;
    NEED_BUS(f);
    ASSERT_TRUE(f.service->started()) << f.service->error();
    f.service->addVolume({.name = "loop3", .fsType = "ext4", .label = "SCRATCH", .uuid = "0f3e-old",
                          .mountPoint = "/srv/scratch", .mountRoot = f.root, .removableMedia = true});
    CardMounter m = f.mounter(5.0);
    const auto t0 = CardMounter::Clock::now();
    EXPECT_EQ(f.look(m, t0), std::nullopt);
    // Let go: unmounted, the same file system still there. Not a new card.
    f.service->setMountPoint("loop3", "");
    EXPECT_EQ(f.look(m, t0 + std::chrono::seconds(1)), std::nullopt);

    f.media.folder("FRW1/DCIM/100MEDIA");
    f.service->removeVolume("loop3");
    f.service->addVolume({.name = "loop3", .fsType = "ext4", .label = "FRW1", .uuid = "77aa-new", .size = 8'388'608,
                          .mountRoot = f.root, .removableMedia = true});
    const auto seen = t0 + std::chrono::seconds(2);
    EXPECT_TRUE(f.look(m, seen).has_value());
    EXPECT_EQ(f.look(m, seen + std::chrono::seconds(5)), std::nullopt);
    EXPECT_EQ(f.mounted(), (std::vector<std::string>{StandInDiskService::blockObject("loop3")}));
    const auto card = f.service->volume("loop3");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->mountPoint, f.root + "/FRW1");
}

// A removable disk that is no card (no DCIM folder at its root or one level
// down; one deeper, or behind a link, does not count) is mounted for a look
// and unmounted again at once; it is not mounted again while it stays.
TEST(CardMounter, ARemovableDiskWithoutDCIMIsUnmountedAgainAfterALook) {
    Fixture f;
    NEED_BUS(f);
    ASSERT_TRUE(f.service->started()) << f.service->error();
    struct Case {
        const char* label;
        const char* folder;  // made below the mount point before the look
        bool card;
    };
    const Case cases[] = {
        {"CAM", "DCIM/100MEDIA", true},
        {"GOGGLES", "VIDEO/DCIM", true},
        {"BACKUP", "footage/2026", false},
        {"DEEP", "a/b/DCIM", false},
        {"LOWER", "dcim", false},
        {"LINKED", nullptr, false},
    };
    CardMounter m = f.mounter(5.0);
    const auto t0 = CardMounter::Clock::now();
    EXPECT_EQ(f.look(m, t0), std::nullopt);
    f.media.folder("elsewhere/DCIM");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.folder) f.media.folder(std::string(c.label) + "/" + c.folder);
        else f.media.link(std::string(c.label) + "/DCIM", f.media / "elsewhere/DCIM");
        const std::string name = "sd" + std::string(1, static_cast<char>('e' + n++)) + "1";
        const std::string object = StandInDiskService::blockObject(name);
        f.service->addVolume({.name = name, .label = c.label, .mountRoot = f.root, .removableMedia = true});
        const auto seen = t0 + std::chrono::seconds(10 * n);
        EXPECT_TRUE(f.look(m, seen).has_value());
        EXPECT_EQ(f.look(m, seen + std::chrono::seconds(5)), std::nullopt);
        ASSERT_FALSE(f.mounted().empty());
        EXPECT_EQ(f.mounted().back(), object);
        const auto volume = f.service->volume(name);
        ASSERT_TRUE(volume);
        const std::string device = "/dev/" + name + " (\u201C" + c.label + "\u201D)";
        ASSERT_FALSE(f.lines().empty());
        if (c.card) {
            EXPECT_EQ(volume->mountPoint, f.root + "/" + c.label);
            EXPECT_EQ(f.lines().back(), "disk service: mounted the card " + device + " at " + f.root + "/" + c.label +
                                            " \u2014 nothing else had mounted it in 5 s");
        } else {
            EXPECT_EQ(volume->mountPoint, "");
            ASSERT_FALSE(f.called("Unmount").empty());
            EXPECT_EQ(f.called("Unmount").back(), object);
            EXPECT_EQ(f.lines().back(), "disk service: " + device +
                                            " holds no DCIM folder \u2014 unmounted it again after a look (nothing "
                                            "else had mounted it in 5 s)");
            EXPECT_EQ(f.lines().back().find("card"), std::string::npos);
        }
        // Left as it is while it stays.
        const std::size_t mounts = f.mounted().size();
        EXPECT_EQ(f.look(m, seen + std::chrono::seconds(9)), std::nullopt);
        EXPECT_EQ(f.mounted().size(), mounts);
    }
    EXPECT_EQ(f.called("Unmount").size(), 4u);
}

}  // namespace
}  // namespace ferrow
