// A card that nothing mounts, with the real disk service: udisksd on a
// private bus, udev running, and the card an ext4 image attached as a loop
// device. A loop device is not removable media to the service; a udev rule
// that matches this test's image alone gives it the marks a card reader's
// device gets (UDISKS_AUTO=1, UDISKS_SYSTEM=0), so the service itself judges
// it a card. Needs root, loop devices, udev and udisks2 (skipped elsewhere,
// failed under CI).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "engine/discovery/CardDiscovery.hpp"
#include "foundation/ASCII.hpp"
#include "foundation/ProcessRunner.hpp"
#include "platform/DiskService.hpp"
#include "platform/MountTable.hpp"
#include "platform/ProcessSystemServices.hpp"
#include "platform/VolumeMonitor.hpp"
#include "platform/VolumesRoot.hpp"
#include "support/ChildProcess.hpp"
#include "support/Eventually.hpp"
#include "support/PrivateBus.hpp"
#include "support/Requirement.hpp"
#include "support/TempFolder.hpp"
#include "support/VolumeEvents.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::eventually;

const char* const kUdisksd = "/usr/libexec/udisks2/udisksd";
const char* const kUdevd = "/lib/systemd/systemd-udevd";
const char* const kUdevadm = "/bin/udevadm";
const char* const kLosetup = "/sbin/losetup";
const char* const kMkfs = "/sbin/mkfs.ext4";
const char* const kUmount = "/bin/umount";

bool udevAnswers() { return ProcessRunner::run(kUdevadm, {"control", "--ping", "--timeout=2"}, 10).ok(); }

// The disk service and udev for one test, and a card image.
class RealDiskService {
public:
    RealDiskService() {
        if (::geteuid() != 0) {
            why_ = "not root";
            return;
        }
        for (const char* tool : {kUdisksd, kUdevd, kUdevadm, kLosetup, kMkfs, kUmount}) {
            if (!fs::exists(tool)) {
                why_ = std::string(tool) + " is not installed";
                return;
            }
        }
        if (!fs::exists("/dev/loop-control")) {
            why_ = "no loop devices";
            return;
        }
        if (!bus_.started()) {
            why_ = "no private bus: " + bus_.error();
            return;
        }
        // udev tells the service what is on a device; start it where
        // nothing runs it (a container).
        if (!udevAnswers()) {
            std::error_code ec;
            fs::create_directories("/run/udev/rules.d", ec);
            udevd_ = test::spawnLogged({kUdevd}, ProcessRunner::currentEnvironment(), dir_ / "udevd.log");
            if (udevd_ <= 0 || !eventually(udevAnswers, 30)) {
                why_ = "udev did not start: " + test::readFile(dir_ / "udevd.log");
                return;
            }
        }
        std::map<std::string, std::string> env = ProcessRunner::currentEnvironment();
        env["DBUS_SYSTEM_BUS_ADDRESS"] = bus_.address();
        udisksd_ = test::spawnLogged({kUdisksd}, env, dir_ / "udisksd.log");
        disks_ = std::make_shared<const DiskService>(bus_.address());
        if (udisksd_ <= 0 || !eventually([&] { return disks_->answers(); }, 60)) {
            why_ = "udisksd did not start: " + test::readFile(dir_ / "udisksd.log");
            return;
        }
        ready_ = true;
    }

    ~RealDiskService() {
        for (const std::string& point : mountedAt_) (void)ProcessRunner::run(kUmount, {"-l", point}, 30);
        if (!loop_.empty()) (void)ProcessRunner::run(kLosetup, {"-d", loop_}, 30);
        if (!rule_.empty()) {
            std::error_code ec;
            fs::remove(rule_, ec);
            (void)ProcessRunner::run(kUdevadm, {"control", "--reload"}, 30);
        }
        test::stopChild(udisksd_, 20);
        test::stopChild(udevd_, 20);
    }

    bool ready() const { return ready_; }
    const std::string& why() const { return why_; }
    std::shared_ptr<const DiskService> disks() const { return disks_; }
    const std::string& label() const { return label_; }
    const std::string& loop() const { return loop_; }
    // Lazily unmounted at the end should the test stop half-way.
    void cleanUpMount(const std::string& point) { mountedAt_.push_back(point); }

    // An ext4 card with one clip, made ready for the service to judge;
    // without `dcim`, a removable disk that is no card (a backup stick).
    ::testing::AssertionResult makeCard(bool dcim = true) {
        label_ = (dcim ? "FRW" : "BAK") + std::to_string(::getpid() % 100000);
        dir_.file(dcim ? "card/DCIM/100MEDIA/DJI_0001.MP4" : "card/backup/DJI_0001.MP4", "clip");
        image_ = dir_ / "card.img";
        const ProcessResult made =
            ProcessRunner::run(kMkfs, {"-q", "-F", "-d", (dir_ / "card").string(), "-L", label_, image_.string(), "8M"}, 60);
        if (!made.ok()) return ::testing::AssertionFailure() << "mkfs.ext4: " << made.stderrText;
        rule_ = "/run/udev/rules.d/61-ferrow-test-card-" + std::to_string(::getpid()) + ".rules";
        std::ofstream(rule_) << "SUBSYSTEM==\"block\", KERNEL==\"loop*\", ATTR{loop/backing_file}==\"" << image_.string()
                             << "\", ENV{UDISKS_AUTO}=\"1\", ENV{UDISKS_SYSTEM}=\"0\"\n";
        const ProcessResult reload = ProcessRunner::run(kUdevadm, {"control", "--reload"}, 30);
        if (!reload.ok()) return ::testing::AssertionFailure() << "udevadm control --reload: " << reload.stderrText;
        return ::testing::AssertionSuccess();
    }

    // The card goes in: attached read-only, as a locked card.
    ::testing::AssertionResult insert() {
        const ProcessResult attached = ProcessRunner::run(kLosetup, {"--find", "--show", "-r", image_.string()}, 60);
        if (!attached.ok()) return ::testing::AssertionFailure() << "losetup: " << attached.stderrText;
        loop_ = ASCII::trimmed(attached.stdoutText);
        return ::testing::AssertionSuccess();
    }

    std::string log() { return test::readFile(dir_ / "udisksd.log"); }

private:
    test::TempFolder dir_;
    test::PrivateBus bus_;
    std::shared_ptr<const DiskService> disks_;
    pid_t udevd_ = -1, udisksd_ = -1;
    bool ready_ = false;
    std::string why_;
    fs::path image_;
    std::string rule_, label_, loop_;
    std::vector<std::string> mountedAt_;
};

std::string userName() {
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? pw->pw_name : "root";
}

TEST(UnmountedCard, ACardNothingMountsIsMountedByTheDiskServiceFoundAndUnmountedAgainAtEject) {
    RealDiskService service;
    if (!service.ready()) SKIP_OUTSIDE_CI() << "the disk service cannot run here: " << service.why();
    ASSERT_TRUE(service.makeCard());

    const std::vector<std::string> roots = VolumesRoot::linuxRoots("", userName());
    VolumeMonitor monitor(3600, VolumeMonitor::defaultScan([roots] { return roots; }), service.disks(),
                          [roots] { return roots; });
    monitor.mountUnmountedAfter = 0.5;
    test::VolumeEvents seen;
    seen.follow(monitor);
    monitor.start();
    ASSERT_TRUE(eventually([&] { return monitor.known().has_value(); }));
    ASSERT_TRUE(monitor.followsDiskService());

    ASSERT_TRUE(service.insert());
    ASSERT_TRUE(eventually([&] { return !seen.of(&test::VolumeEvents::added).empty(); }, 90)) << service.log();
    const std::vector<std::string> added = seen.of(&test::VolumeEvents::added);
    ASSERT_EQ(added.size(), 1u);
    const std::string mount = added[0];
    service.cleanUpMount(mount);
    EXPECT_EQ(fs::path(mount).filename().string(), service.label());
    const CardDiscovery::CardTest test = CardDiscovery::isCardVolume(mount);
    EXPECT_TRUE(test.isCard) << test.reason;
    EXPECT_EQ(test::readFile(fs::path(mount) / "DCIM/100MEDIA/DJI_0001.MP4"), "clip");
    const std::vector<std::string> notes = seen.of(&test::VolumeEvents::notes);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1], "disk service: mounted the card " + service.loop() + " (\u201C" + service.label() + "\u201D) at " +
                            mount + " \u2014 nothing else had mounted it in 0.5 s");

    // Ejected as a run ejects it: unmounted through the service, and not
    // mounted again while it stays attached.
    ProcessSystemServices services(SystemTools::shared(), MountTable::current, nullptr, service.disks());
    const Result<void> ejected = services.eject(mount);
    ASSERT_TRUE(ejected) << ejected.error().message;
    ASSERT_TRUE(eventually([&] { return !seen.of(&test::VolumeEvents::removed).empty(); }, 60));
    EXPECT_EQ(seen.of(&test::VolumeEvents::removed), (std::vector<std::string>{mount}));
    EXPECT_FALSE(services.isMounted(mount));
    // Three graces later the monitor has looked again (a tick at each
    // signal) and left it as it is.
    EXPECT_FALSE(eventually([&] { return seen.of(&test::VolumeEvents::added).size() > 1; }, 1.5));
    const auto known = service.disks()->snapshot();
    ASSERT_TRUE(known) << known.error().message;
    const DiskVolume* card = known->byDevice(service.loop());
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->mountPoints.empty());
    EXPECT_TRUE(card->hintAuto);
    monitor.stop();
}

// A removable disk without a DCIM folder that nothing mounts is mounted for
// a look, unmounted again and never reported as a new volume.
TEST(UnmountedCard, ARemovableDiskThatIsNoCardIsLeftUnmountedAfterALook) {
    RealDiskService service;
    if (!service.ready()) SKIP_OUTSIDE_CI() << "the disk service cannot run here: " << service.why();
    ASSERT_TRUE(service.makeCard(false));

    const std::vector<std::string> roots = VolumesRoot::linuxRoots("", userName());
    VolumeMonitor monitor(3600, VolumeMonitor::defaultScan([roots] { return roots; }), service.disks(),
                          [roots] { return roots; });
    monitor.mountUnmountedAfter = 0.5;
    test::VolumeEvents seen;
    seen.follow(monitor);
    monitor.start();
    ASSERT_TRUE(eventually([&] { return monitor.known().has_value(); }));
    ASSERT_TRUE(monitor.followsDiskService());

    ASSERT_TRUE(service.insert());
    const auto said = [&] {
        const std::vector<std::string> notes = seen.of(&test::VolumeEvents::notes);
        return notes.size() > 1 ? notes[1] : std::string();
    };
    ASSERT_TRUE(eventually([&] { return !said().empty(); }, 90)) << service.log();
    EXPECT_EQ(said(), "disk service: " + service.loop() + " (\u201C" + service.label() +
                          "\u201D) holds no DCIM folder \u2014 unmounted it again after a look (nothing else had "
                          "mounted it in 0.5 s)");
    const auto known = service.disks()->snapshot();
    ASSERT_TRUE(known) << known.error().message;
    const DiskVolume* disk = known->byDevice(service.loop());
    ASSERT_NE(disk, nullptr);
    for (const std::string& point : disk->mountPoints) service.cleanUpMount(point);
    EXPECT_TRUE(disk->mountPoints.empty());
    // Left as it was: no volume reported, and not mounted again.
    EXPECT_FALSE(eventually([&] { return !seen.of(&test::VolumeEvents::added).empty(); }, 1.5));
    EXPECT_EQ(seen.of(&test::VolumeEvents::notes).size(), 2u);
    monitor.stop();
}

}  // namespace
}  // namespace ferrow
