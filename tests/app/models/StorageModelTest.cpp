// The storage model alone: the storage-area choice through the staging menu
// (a folder the cloud drive syncs is named in the notice), a choice that
// could not be stored, the status rows it keeps, and the count of kept
// copies waiting for delivery.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "app/base/VirtualQueue.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/models/StorageModel.hpp"
#include "destinations/DeliveryPending.hpp"
#include "destinations/StorageArea.hpp"
#include "engine/run/RunStorage.hpp"
#include "foundation/ProcessRunner.hpp"
#include "platform/VolumesRoot.hpp"
#include "support/Requirement.hpp"
#include "support/Eventually.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

// A storage model over its own preferences file, with injected system facts
// and a recorded log and notice.
struct StorageScene {
    test::TempFolder home;
    test::VirtualQueue queue;
    AppPaths paths;
    PrefsModel prefs{paths};
    std::vector<std::pair<std::string, std::string>> lines;  // untimed text, tag
    std::optional<std::string> notice;
    std::optional<std::string> chooserAnswer;
    std::shared_ptr<std::vector<MountEntry>> table = std::make_shared<std::vector<MountEntry>>(
        std::vector<MountEntry>{mountEntry("/", "/dev/root", 1), mountEntry((home / "volumes/T7").string(), "/dev/sdb1", 2)});

    static MountEntry mountEntry(std::string point, std::string source, unsigned minor) {
        MountEntry e;
        e.mountPoint = std::move(point);
        e.fsType = "ext4";
        e.source = std::move(source);
        e.options = "rw";
        e.major = 250;
        e.minor = minor;
        return e;
    }
    // The write test of the kept-copies folder; none: every folder can be written.
    using Probe = std::function<std::optional<std::string>(const std::string& folder)>;
    std::shared_ptr<Probe> probe = std::make_shared<Probe>();
    StorageModel storage{queue, paths, prefs,
                         {.log = [this](const std::string& text, const std::string& tag) {
                              lines.emplace_back(text.substr(text.find("] ") + 2), tag);
                          },
                          .notice = [this](const std::optional<std::string>& text) { notice = text; },
                          // A copy of the holder: the try may outlive the scene.
                          .probeWritable = [probe = probe](const std::string& folder) {
                              return *probe ? (*probe)(folder) : std::nullopt;
                          },
                          .chooseStorageFolder = nullptr,
                          .setStorageArea = nullptr,
                          .effectiveStagingRoot = nullptr}};

    explicit StorageScene(std::optional<fs::path> prefsFile = std::nullopt) {
        paths.support = home.folder("support");
        prefs.use(JSONFileStore(prefsFile.value_or(home / "prefs.json")));
        StorageModel::System system;
        system.mounts = [] { return std::vector<StagingFallback::MountInfo>{}; };
        system.volumeRoots = [this] { return std::vector<std::string>{(home / "volumes").string()}; };
        // The mount table: the system disk, and a drive T7 mounted on its folder.
        system.drives.mounts = [table = table] { return *table; };
        system.drives.byUUID = (home / "by-uuid").string();
        system.cloudSynced = [](const std::string& path) { return path.find("/CloudDrive/") != std::string::npos; };
        system.chooseFolder = [this] { return chooserAnswer; };
        storage.useSystem(std::move(system));
        storage.refreshStagingMenu();
        EXPECT_TRUE(settled());
    }
    // Runs the main queue until the background checks have answered.
    [[nodiscard]] bool settled() { return queue.runUntil([this] { return !storage.measuring(); }); }
    bool logged(const std::string& text, const std::string& tag) const {
        return std::find(lines.begin(), lines.end(), std::pair{text, tag}) != lines.end();
    }
};

const std::string cloudNotice =
    "⚠ A cloud drive syncs this folder — it would upload your footage to the cloud. Choose a drive instead.";

TEST(StorageModel, AFolderPickedFromTheMenuBecomesTheStorageAreaAndACloudSyncedOneIsNamed) {
    struct Case {
        const char* what;
        std::optional<std::string> picked;  // below the home folder; none: cancelled
        std::optional<std::string> notice;
    };
    const Case cases[] = {
        {"a plain folder", "footage", std::nullopt},
        {"a folder the cloud drive syncs", "CloudDrive/footage", cloudNotice},
        {"cancelled", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StorageScene s;
        s.notice = "an earlier notice";
        const std::optional<fs::path> folder =
            c.picked ? std::optional(s.home.folder(*c.picked)) : std::optional<fs::path>();
        if (folder) s.chooserAnswer = folder->string();
        s.storage.chooseStaging(std::string(StagingOption::chooseLabel));
        ASSERT_TRUE(s.settled());

        EXPECT_EQ(s.storage.storageArea(), folder);
        if (!folder) {
            EXPECT_EQ(s.notice, "an earlier notice") << "a cancelled chooser changes nothing";
            EXPECT_TRUE(s.lines.empty());
            EXPECT_EQ(s.storage.stagingSelection(), StagingOption::internalLabel);
            EXPECT_EQ(s.storage.effectiveStagingRoot(), s.paths.support / "staging");
            continue;
        }
        EXPECT_EQ(s.notice, c.notice);
        EXPECT_TRUE(s.logged("Cache drive: " + folder->string(), "info"));
        EXPECT_EQ(s.storage.stagingSelection(), "Folder: " + folder->string());
        EXPECT_EQ(s.storage.effectiveStagingRoot(), *folder / ".ferrow-staging");
        EXPECT_EQ(s.storage.localRepoSettings().path, folder);
    }
}

TEST(StorageModel, AStorageAreaThatCouldNotBeStoredIsReportedAndNotAnnounced) {
    test::TempFolder elsewhere;
    // The preferences file lies below a plain file: nothing can be written there.
    StorageScene s(elsewhere.file("not-a-folder", "x") / "prefs.json");
    const fs::path folder = s.home.folder("footage");

    const Result<void> stored = s.storage.setStorageArea(folder);
    ASSERT_FALSE(stored);
    ASSERT_FALSE(s.lines.empty());
    EXPECT_EQ(s.lines.front().first, "Settings not saved — " + stored.error().message);
    EXPECT_EQ(s.lines.front().second, "fail");
    EXPECT_FALSE(s.logged("Cache drive: " + folder.string(), "info")) << "a failed choice is not told as made";
    EXPECT_EQ(s.storage.storageArea(), std::nullopt);
    EXPECT_EQ(s.storage.effectiveStagingRoot(), s.paths.support / "staging") << "staging stays where it was";

    // The switch that needs it stays off.
    s.chooserAnswer = folder.string();
    s.storage.setAcceleratedCaching(true);
    EXPECT_FALSE(s.storage.acceleratedCaching());
    EXPECT_FALSE(s.storage.localCopyOn());
}

TEST(StorageModel, TheStatusRowsAreKeptFifteenSecondsUntilSomethingChanges) {
    struct Case {
        double ageSec;
        bool kept;
    };
    const Case cases[] = {{0, true}, {14.9, true}, {15, false}, {-1, false}};
    const StorageModel::TimePoint measured{std::chrono::seconds(1'800'000'000)};
    const auto at = [&](double age) {
        return measured + std::chrono::duration_cast<StorageModel::TimePoint::duration>(
                              std::chrono::duration<double>(age));
    };
    for (const Case& c : cases) {
        StorageScene s;
        s.storage.keepStagingRow(measured, HUD::Line{"412 GB free", LocalCopy::HUDColor::green});
        s.storage.keepLocalRow(measured, HUD::Line{"kept", LocalCopy::HUDColor::green});
        EXPECT_EQ(s.storage.stagingRow(at(c.ageSec)).has_value(), c.kept) << c.ageSec;
        EXPECT_EQ(s.storage.localRow(at(c.ageSec)).has_value(), c.kept) << c.ageSec;
    }

    // What changes the folders drops the rows at once.
    const std::vector<std::pair<const char*, std::function<void(StorageScene&)>>> changes = {
        {"a new storage area", [](StorageScene& s) { ASSERT_TRUE(s.storage.setStorageArea(s.home.folder("a"))); }},
        {"a run that moved its folder", [](StorageScene& s) { s.storage.stagingMoved("/media/spare"); }},
        {"a run back in the storage area", [](StorageScene& s) { s.storage.stagingRestored(); }},
    };
    for (const auto& [what, change] : changes) {
        StorageScene s;
        s.storage.keepStagingRow(measured, HUD::Line{"412 GB free", LocalCopy::HUDColor::green});
        change(s);
        EXPECT_FALSE(s.storage.stagingRow(measured)) << what;
    }
}

// A volume that is slow to answer (a network drive) never holds the drawing:
// the row says "checking…" until its first measurement, then shows the last
// one while it is measured again; a measurement overtaken by a change is
// not kept.
TEST(StorageModel, TheMeasuredRowsComeFromTheBackgroundAndTheLastOneShowsMeanwhile) {
    StorageScene s;
    struct Volume {
        std::mutex lock;
        std::condition_variable changed;
        bool open = false;
        int asked = 0;
        double freeGB = 412;
    };
    auto volume = std::make_shared<Volume>();
    StorageModel::System system;
    system.mounts = [] { return std::vector<StagingFallback::MountInfo>{}; };
    system.volumeSpace = [volume](const fs::path&) {
        std::unique_lock guard(volume->lock);
        ++volume->asked;
        volume->changed.notify_all();
        volume->changed.wait(guard, [&] { return volume->open; });
        return std::optional(StorageModel::VolumeSpace{volume->freeGB, 1000});
    };
    s.storage.useSystem(system);
    const auto answer = [&](bool open, double freeGB = 412) {
        std::lock_guard guard(volume->lock);
        volume->open = open;
        volume->freeGB = freeGB;
        volume->changed.notify_all();
    };
    const auto askedTimes = [&](int n) {
        return test::eventually([&] {
            std::lock_guard guard(volume->lock);
            return volume->asked >= n;
        });
    };
    const auto settled = [&] { return s.queue.runUntil([&] { return !s.storage.measuring(); }); };

    EXPECT_EQ(s.storage.stagingLine(s.queue.now()).text, "checking…");
    EXPECT_EQ(s.storage.stagingLine(s.queue.now()).color, LocalCopy::HUDColor::gray);
    ASSERT_TRUE(askedTimes(1));
    EXPECT_TRUE(s.storage.measuring());
    answer(true);
    ASSERT_TRUE(settled());
    const HUD::Line first = HUD::staging(412, 1000);
    EXPECT_EQ(s.storage.stagingLine(s.queue.now()).text, first.text);

    // Stale, and the volume stalls: the last line shows, without waiting.
    answer(false, 100);
    s.queue.advance(HUD::stagingRefreshSec);
    EXPECT_EQ(s.storage.stagingLine(s.queue.now()).text, first.text);
    ASSERT_TRUE(askedTimes(2));
    EXPECT_EQ(s.storage.stagingLine(s.queue.now()).text, first.text) << "one measurement at a time";
    // A change while it measures: that answer is not kept, the next draw measures again.
    s.storage.stagingMoved(s.home.folder("spare").string());
    answer(true, 100);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(s.storage.stagingRow(s.queue.now())) << "measured before the change";
    EXPECT_EQ(s.storage.stagingLine(s.queue.now()).text, first.text);
    ASSERT_TRUE(settled());
    EXPECT_EQ(s.storage.stagingLine(s.queue.now()).text, HUD::staging(100, 1000).text);
}

// The folders as the model answers them, from the preferences and the last
// check of the volumes: a drive the check found gone no longer counts, and a
// choice the check has not seen yet is taken as it is.
TEST(StorageModel, TheFoldersFollowTheLastCheckOfTheirVolumes) {
    struct Case {
        const char* what;
        std::optional<std::string> area;           // stored, below the home folder
        std::optional<std::string> stagingVolume;  // stored, below the home folder
        bool checked;                              // a check answered after the choice was stored
        std::optional<std::string> expectArea;     // below the home folder
        std::string expectRoot;                    // below the home folder
    };
    const Case cases[] = {
        {"nothing chosen", std::nullopt, std::nullopt, true, std::nullopt, "support/staging"},
        {"a folder on this computer", "footage", std::nullopt, true, "footage", "footage/.ferrow-staging"},
        {"a folder on a mounted drive", "volumes/T7/Ferrow", std::nullopt, true, "volumes/T7/Ferrow",
         "volumes/T7/Ferrow/.ferrow-staging"},
        {"a folder on a drive found unplugged", "volumes/Gone/Ferrow", std::nullopt, true, std::nullopt,
         "support/staging"},
        {"a folder on a drive unmounted, its mount-point folder left", "volumes/Left/Ferrow", std::nullopt, true,
         std::nullopt, "support/staging"},
        {"a folder on an unplugged drive, not checked yet", "volumes/Gone/Ferrow", std::nullopt, false,
         "volumes/Gone/Ferrow", "volumes/Gone/Ferrow/.ferrow-staging"},
        {"the older staging volume, mounted", std::nullopt, "volumes/T7", true, std::nullopt,
         "volumes/T7/ferrow-staging"},
        {"the older staging volume, found gone", std::nullopt, "volumes/Gone", true, std::nullopt, "support/staging"},
        {"the older staging volume, gone but not checked yet", std::nullopt, "volumes/Gone", false, std::nullopt,
         "volumes/Gone/ferrow-staging"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StorageScene s;
        s.home.folder("volumes/T7");
        s.home.folder("volumes/Left/Ferrow");  // no drive is mounted on it
        s.home.folder("footage");
        ASSERT_TRUE(s.prefs.update([&](JSONObject& p) {
            if (c.area) p.set("storage_area", JSONValue((s.home / *c.area).string()));
            if (c.stagingVolume) p.set("staging_volume", JSONValue((s.home / *c.stagingVolume).string()));
        }));
        if (c.checked) {
            s.storage.volumesChanged();
            ASSERT_TRUE(s.settled());
        }
        EXPECT_EQ(s.storage.storageArea(), c.expectArea ? std::optional(s.home / *c.expectArea) : std::nullopt);
        EXPECT_EQ(s.storage.effectiveStagingRoot(), s.home / c.expectRoot);
        EXPECT_EQ(s.storage.localRepoSettings().path, s.storage.storageArea());
    }
}

// An ext4 image on a loop device of its own, kept attached while the test
// mounts and unmounts it by hand (as fstab or a pilot's "mount" would).
class LoopDrive {
public:
    LoopDrive(const fs::path& image, const std::string& label) {
        const ProcessResult made =
            ProcessRunner::run("/usr/sbin/mkfs.ext4", {"-q", "-F", "-L", label, image.string(), "16M"}, 60);
        if (!made.ok()) {
            error_ = "mkfs.ext4: " + made.stderrText;
            return;
        }
        const ProcessResult attached = ProcessRunner::run("/usr/sbin/losetup", {"--find", "--show", image.string()}, 60);
        if (!attached.ok()) {
            error_ = "losetup: " + attached.stderrText;
            return;
        }
        device_ = attached.stdoutText.substr(0, attached.stdoutText.find('\n'));
        const ProcessResult uuid = ProcessRunner::run("/usr/sbin/blkid", {"-o", "value", "-s", "UUID", device_}, 60);
        uuid_ = uuid.stdoutText.substr(0, uuid.stdoutText.find('\n'));
    }
    ~LoopDrive() {
        if (!mountedAt_.empty()) (void)unmount();
        if (!device_.empty()) (void)ProcessRunner::run("/usr/sbin/losetup", {"-d", device_}, 60);
    }
    LoopDrive(const LoopDrive&) = delete;
    LoopDrive& operator=(const LoopDrive&) = delete;

    [[nodiscard]] bool mount(const fs::path& at) {
        if (!ProcessRunner::run("/usr/bin/mount", {device_, at.string()}, 60).ok()) return false;
        mountedAt_ = at.string();
        return true;
    }
    [[nodiscard]] bool unmount() {
        const bool done = ProcessRunner::run("/usr/bin/umount", {mountedAt_}, 60).ok();
        if (done) mountedAt_.clear();
        return done;
    }
    bool ready() const { return error_.empty() && !device_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& device() const { return device_; }
    const std::string& uuid() const { return uuid_; }

private:
    std::string device_;
    std::string uuid_;
    std::string mountedAt_;
    std::string error_;
};

// A cache drive of its own file system, chosen in the menu, then unmounted
// while its mount-point folder stays on the system disk: the menu no longer
// offers or selects it, the next card's staging and kept copies do not go
// into the bare folder, and another drive mounted at the same place is not
// taken for it. Mounted again, it is the cache drive again.
TEST(StorageModel, ACacheDriveUnmountedUnderItsMountPointIsNotTakenForMounted) {
    if (::geteuid() != 0) SKIP_OUTSIDE_CI() << "needs root to attach and mount loop devices";
    test::TempFolder t;
    const fs::path volumes = t.folder("media/pilot");
    const fs::path point = t.folder("media/pilot/FCACHE");
    const VolumesRoot::ScopedOverride root(volumes.string());
    LoopDrive fcache(t / "fcache.img", "FCACHE");
    LoopDrive other(t / "other.img", "FCACHE");
    if (!fcache.ready() || !other.ready()) SKIP_OUTSIDE_CI() << fcache.error() << other.error();
    // The links udev would keep from each UUID to its device.
    const fs::path byUUID = t.folder("by-uuid");
    for (const LoopDrive* d : {&fcache, &other}) {
        ASSERT_FALSE(d->uuid().empty());
        fs::create_symlink(d->device(), byUUID / d->uuid());
    }
    ASSERT_TRUE(fcache.mount(point));

    StorageScene s;
    StorageModel::System system;
    system.volumeRoots = [volumes] { return std::vector<std::string>{volumes.string()}; };
    system.internalOrFAT = [](const StagingFallback::MountInfo&) { return false; };
    system.cloudSynced = [](const std::string&) { return false; };
    system.drives.byUUID = byUUID.string();
    s.storage.useSystem(system);
    s.storage.refreshStagingMenu();
    ASSERT_TRUE(s.settled());
    const auto labels = [&] {
        std::vector<std::string> out;
        for (const StagingOption& o : s.storage.stagingOptions()) out.push_back(o.label);
        return out;
    };
    const auto offered = [&] {
        for (const std::string& label : labels())
            if (label.starts_with("FCACHE (")) return label;
        return std::string();
    };
    const std::string label = offered();
    ASSERT_FALSE(label.empty()) << ::testing::PrintToString(labels());
    s.storage.chooseStaging(label);
    ASSERT_TRUE(s.settled());
    const fs::path area = point / "Ferrow";
    ASSERT_EQ(s.storage.storageArea(), area);
    EXPECT_EQ(s.storage.stagingSelection(), label);
    ASSERT_TRUE(s.prefs.update([&](JSONObject& p) {
        p.set("local_repo_enabled", JSONValue(true));  // copies are kept on the cache drive
    }));
    const JSONObject noted = s.prefs.load();
    const auto drive = DriveIdentity::fromJSON(noted.get(StorageArea::driveKey));
    ASSERT_TRUE(drive) << "the drive it was chosen on is noted";
    EXPECT_EQ(*drive, (DriveIdentity{point.string(), fcache.device(), fcache.uuid()}));
    const fs::path internal = s.paths.support / "staging";
    const auto runStorage = [&] {
        return RunStorage::resolve(s.prefs.load(), internal, s.home.path(), {volumes.string()});
    };
    EXPECT_EQ(runStorage().stagingRoot, StorageArea::stagingRoot(area));
    EXPECT_EQ(runStorage().localRepoMissing, std::nullopt);

    // Unmounted by hand: its folder stays, empty, on the system disk.
    const auto notOnTheBareFolder = [&](const std::string& when) {
        SCOPED_TRACE(when);
        s.storage.volumesChanged();
        ASSERT_TRUE(s.settled());
        EXPECT_EQ(s.storage.storageArea(), std::nullopt);
        EXPECT_EQ(s.storage.stagingSelection(), StagingOption::internalLabel);
        EXPECT_EQ(s.storage.effectiveStagingRoot(), internal);
        EXPECT_EQ(s.storage.localRepoSettings().path, std::nullopt);
        const RunStorage run = runStorage();
        EXPECT_EQ(run.stagingRoot, internal) << "the next card stages where a missing drive sends it";
        EXPECT_EQ(run.localRepoMissing, area.string()) << "its kept copy has nowhere to go: the run says so";
        bool opened = false;
        bool otherwise = false;
        s.storage.useSystem([&] {
            StorageModel::System shown = system;
            shown.openFolder = [&](const std::string&) { opened = true; };
            return shown;
        }());
        s.storage.openLocalFolder([&] { otherwise = true; });
        ASSERT_TRUE(s.queue.runUntil([&] { return opened || otherwise; }));
        EXPECT_FALSE(opened) << "Show does not open the folder left behind";
        s.storage.useSystem(system);
    };
    ASSERT_TRUE(fcache.unmount());
    ASSERT_TRUE(fs::is_directory(point));
    notOnTheBareFolder("unmounted");
    EXPECT_EQ(offered(), "") << "the menu does not offer the unmounted drive";

    // Another drive mounted at the same place is not the cache drive.
    ASSERT_TRUE(other.mount(point));
    notOnTheBareFolder("another drive in its place");
    ASSERT_TRUE(other.unmount());

    // The drive itself, mounted again: the cache drive again.
    ASSERT_TRUE(fcache.mount(point));
    s.storage.volumesChanged();
    ASSERT_TRUE(s.settled());
    EXPECT_EQ(s.storage.storageArea(), area);
    EXPECT_EQ(s.storage.stagingSelection(), offered());
    EXPECT_EQ(runStorage().stagingRoot, StorageArea::stagingRoot(area));
}

// Before the first check answers, the menu names no entry in use: it lists
// "checking…" in place of the drives, which picking does nothing with.
TEST(StorageModel, TheMenuBeforeTheFirstCheckSaysChecking) {
    const std::string checking(StagingOption::checkingLabel), choose(StagingOption::chooseLabel);
    const std::string inUse = "In use: spare (this card only — the chosen Storage was full)";
    struct Case {
        const char* what;
        std::optional<std::string> moved;  // a running card's folder, below the home folder
        std::vector<std::string> labels;
        std::string selection;
    };
    const Case cases[] = {
        {"nothing running", std::nullopt, {checking, choose}, checking},
        {"a card staged on another drive", "volumes/spare/ferrow-staging", {inUse, checking, choose}, inUse},
        // Moved to this computer's own disk, the menu names it as the run's log does.
        {"a card staged on the internal disk", "support/staging",
         {"In use: Internal disk (this card only — the chosen Storage was full)", checking, choose},
         "In use: Internal disk (this card only — the chosen Storage was full)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFolder home;
        test::VirtualQueue queue;
        AppPaths paths;
        paths.support = home.folder("support");
        PrefsModel prefs{paths};
        prefs.use(JSONFileStore(home / "prefs.json"));
        StorageModel storage{queue, paths, prefs};
        StorageModel::System system;
        system.mounts = [] { return std::vector<StagingFallback::MountInfo>{}; };
        system.volumeRoots = [root = (home / "volumes").string()] { return std::vector<std::string>{root}; };
        storage.useSystem(system);
        if (c.moved) storage.stagingMoved((home / *c.moved).string());
        storage.refreshStagingMenu();
        EXPECT_FALSE(storage.checked());
        std::vector<std::string> labels;
        for (const StagingOption& o : storage.stagingOptions()) labels.push_back(o.label);
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(storage.stagingSelection(), c.selection);
        storage.chooseStaging(checking);
        EXPECT_EQ(storage.stagingSelection(), c.selection);
        EXPECT_FALSE(prefs.load().contains("storage_area")) << "picking \"checking…\" stores nothing";
        ASSERT_TRUE(queue.runUntil([&] { return !storage.measuring(); }));
        EXPECT_TRUE(storage.checked());
        EXPECT_EQ(storage.stagingOptions().front().label, c.moved ? c.selection : std::string(StagingOption::internalLabel));
    }
}

// A drive that stalls (a network share, a failing disk) never holds the main
// thread: the menu keeps its last list while the drives are checked, an
// answer overtaken by a new choice is not kept and the drives are checked
// again, and the answer, once it comes, is applied.
TEST(StorageModel, AStalledDriveCheckHoldsNothingAndItsAnswerIsApplied) {
    StorageScene s;
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool open = false;
        int asked = 0;
    };
    auto gate = std::make_shared<Gate>();
    const fs::path drive = s.home.folder("volumes/T7");
    StorageModel::System system;
    system.volumeRoots = [&s] { return std::vector<std::string>{(s.home / "volumes").string()}; };
    system.internalOrFAT = [](const StagingFallback::MountInfo&) { return false; };
    system.writable = [](const std::string&) { return true; };
    system.mounts = [gate, drive] {
        std::unique_lock guard(gate->lock);
        ++gate->asked;
        gate->changed.notify_all();
        // Bounded, so that a check made on the calling thread fails the
        // test rather than hanging it.
        gate->changed.wait_for(guard, std::chrono::seconds(20), [&] { return gate->open; });
        StagingFallback::MountInfo t7;
        t7.path = drive.string();
        t7.fsType = "ext4";
        t7.isLocal = true;
        t7.freeBytes = 512'000'000'000ULL;
        return std::vector<StagingFallback::MountInfo>{t7};
    };
    s.storage.useSystem(system);
    const auto asked = [&](int n) {
        return test::eventually([&] {
            std::lock_guard guard(gate->lock);
            return gate->asked >= n;
        });
    };
    const std::vector<StagingOption> before = s.storage.stagingOptions();

    s.storage.volumesChanged();  // returns while the drive is stalled
    ASSERT_TRUE(asked(1));
    {
        std::lock_guard guard(gate->lock);
        EXPECT_FALSE(gate->open);
    }
    EXPECT_TRUE(s.storage.measuring()) << "the check goes on in the background";
    s.queue.runReady();
    EXPECT_EQ(s.storage.stagingOptions(), before) << "the last list while the drives are checked";

    // The pilot picks a folder meanwhile: it is taken at once, and the answer
    // under way, asked before the choice, is not kept.
    const fs::path area = s.home.folder("footage");
    ASSERT_TRUE(s.storage.setStorageArea(area));
    EXPECT_EQ(s.storage.storageArea(), area);
    EXPECT_EQ(s.storage.effectiveStagingRoot(), area / ".ferrow-staging");
    {
        std::lock_guard guard(gate->lock);
        gate->open = true;
        gate->changed.notify_all();
    }
    ASSERT_TRUE(s.settled());
    {
        std::lock_guard guard(gate->lock);
        EXPECT_EQ(gate->asked, 2) << "checked again after the choice";
    }
    std::vector<std::string> labels;
    for (const StagingOption& o : s.storage.stagingOptions()) labels.push_back(o.label);
    EXPECT_EQ(labels, (std::vector<std::string>{std::string(StagingOption::internalLabel), "T7 (512 GB free)",
                                                "Folder: " + area.string(), std::string(StagingOption::chooseLabel)}));
    EXPECT_EQ(s.storage.stagingSelection(), "Folder: " + area.string());
}

// A stand-in for a drive that stalls: each call waits until the test lets
// it answer (bounded, so that a call made on the test's own thread fails the
// test rather than hanging it), and records the thread and what it was asked.
struct StallGate {
    std::mutex lock;
    std::condition_variable changed;
    int opened = 0;  // calls let through so far
    std::vector<std::string> asked;
    std::vector<std::thread::id> threads;

    void enter(const std::string& what) {
        std::unique_lock guard(lock);
        const std::size_t mine = asked.size();
        asked.push_back(what);
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
        changed.wait_for(guard, std::chrono::seconds(20), [&] { return opened > static_cast<int>(mine); });
    }
    void release() {
        std::lock_guard guard(lock);
        ++opened;
        changed.notify_all();
    }
    [[nodiscard]] bool askedTimes(std::size_t n) {
        return test::eventually([&] {
            std::lock_guard guard(lock);
            return asked.size() >= n;
        });
    }
    std::vector<std::string> seen() {
        std::lock_guard guard(lock);
        return asked;
    }
    bool allOffThread(std::thread::id main) {
        std::lock_guard guard(lock);
        return std::find(threads.begin(), threads.end(), main) == threads.end();
    }
};

// Turning Accelerated Caching on tries the kept-copies folder in the
// background: the call returns while the folder's drive stalls, the switch
// waits ("checking") and flips only when the try answers; a flip or a new
// folder meanwhile leaves it as the latest choice says.
TEST(StorageModel, TheCachingSwitchWaitsForItsFolderTryAndFollowsTheAnswer) {
    const std::string refused = "Can't write to the folder: Permission denied";
    struct Case {
        const char* what;
        std::optional<std::string> answer;            // what the try of the first folder answers
        std::function<void(StorageScene&)> meanwhile;  // done while the first try stalls
        bool on;                                       // the switch once everything answered
        std::vector<std::string> tried;                // the folders tried, below the home folder
        std::vector<std::pair<std::string, std::string>> lines;  // logged after the click
    };
    const std::string onLine = "Accelerated Caching ON. Applies from the next card.";
    const std::string offLine =
        "Accelerated Caching OFF — copies already kept stay until you confirm delivery. Applies from the next card.";
    const Case cases[] = {
        {"the folder can be written", std::nullopt, nullptr, true, {"kept"}, {{onLine, "info"}}},
        {"the folder refuses the write", refused, nullptr, false, {"kept"},
         {{"Accelerated Caching NOT enabled — " + refused, "fail"}}},
        {"switched off again meanwhile", std::nullopt,
         [](StorageScene& s) { s.storage.setAcceleratedCaching(false); }, false, {"kept"}, {{offLine, "info"}}},
        {"switched on a second time meanwhile", std::nullopt,
         [](StorageScene& s) { s.storage.setAcceleratedCaching(true); }, true, {"kept"}, {{onLine, "info"}}},
        {"another folder chosen meanwhile", refused,
         [](StorageScene& s) { ASSERT_TRUE(s.storage.setStorageArea(s.home.folder("other"))); }, true,
         {"kept", "other"}, {{onLine, "info"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StorageScene s;
        ASSERT_TRUE(s.storage.setStorageArea(s.home.folder("kept")));
        ASSERT_TRUE(s.settled());
        auto gate = std::make_shared<StallGate>();
        *s.probe = [gate, home = s.home.path(), first = (s.home / "kept").string(),
                    answer = c.answer](const std::string& folder) -> std::optional<std::string> {
            gate->enter(fs::path(folder).lexically_relative(home).string());
            return folder == first ? answer : std::nullopt;
        };
        s.lines.clear();

        s.storage.setAcceleratedCaching(true);  // returns while the folder's drive stalls
        ASSERT_TRUE(gate->askedTimes(1));
        EXPECT_TRUE(s.storage.cachingChecking());
        EXPECT_FALSE(s.storage.acceleratedCaching()) << "off until the try answers";
        s.queue.runReady();
        EXPECT_TRUE(s.storage.cachingChecking());
        EXPECT_NE(s.prefs.load().getBool("accelerated_caching"), true);
        EXPECT_TRUE(s.lines.empty());

        if (c.meanwhile) c.meanwhile(s);
        for (std::size_t i = 0; i < c.tried.size(); ++i) {
            gate->release();
            ASSERT_TRUE(s.queue.runUntil([&] { return gate->seen().size() > i + 1 || !s.storage.cachingChecking(); }));
        }
        ASSERT_TRUE(s.settled());
        EXPECT_FALSE(s.storage.cachingChecking());
        EXPECT_TRUE(gate->allOffThread(std::this_thread::get_id()));

        std::vector<std::string> tried = gate->seen();
        EXPECT_EQ(tried, c.tried);
        EXPECT_EQ(s.storage.acceleratedCaching(), c.on);
        EXPECT_EQ(s.storage.localCopyOn(), c.on);
        EXPECT_EQ(s.prefs.load().getBool("accelerated_caching").value_or(false), c.on);
        std::vector<std::pair<std::string, std::string>> lines;
        for (const auto& line : s.lines) {
            if (!line.first.starts_with("Cache drive: ")) lines.push_back(line);
        }
        EXPECT_EQ(lines, c.lines);
    }
}

// The local-copy sheet's choice and the Accelerated Caching switch are one
// setting: after the sheet saves, the switch, the stored keys and the log
// line agree, from either state before.
TEST(StorageModel, TheLocalCopyChoiceSetsTheCachingSwitchItLogs) {
    for (const bool before : {false, true}) {
        for (const bool chosen : {false, true}) {
            SCOPED_TRACE(std::string(before ? "on" : "off") + " → " + (chosen ? "on" : "off"));
            StorageScene s;
            ASSERT_TRUE(s.storage.setStorageArea(s.home.folder("kept")));
            ASSERT_TRUE(s.settled());
            s.storage.setAcceleratedCaching(before);
            ASSERT_TRUE(s.settled());
            ASSERT_EQ(s.storage.acceleratedCaching(), before);
            s.lines.clear();

            const fs::path chosenFolder = s.home.folder("chosen");
            s.storage.applyLocalRepo(chosen, chosenFolder.string());
            ASSERT_TRUE(s.settled());
            EXPECT_EQ(s.storage.acceleratedCaching(), chosen) << "the switch";
            EXPECT_EQ(s.storage.localCopyOn(), chosen) << "the status row";
            EXPECT_EQ(s.prefs.load().getBool("accelerated_caching"), chosen);
            EXPECT_EQ(s.prefs.load().getBool("local_repo_enabled"), chosen);
            EXPECT_EQ(s.storage.localRepoSettings().enabled, chosen);
            EXPECT_TRUE(s.logged("Accelerated Caching " + (chosen ? "ON → " + chosenFolder.string() : std::string("OFF")) + ".",
                                 "info"));
        }
    }
}

// The names of the mounted volumes are read in the background: the call
// returns while a volume root stalls, and the names come once it answers.
TEST(StorageModel, TheMountedNamesAreReadInTheBackground) {
    StorageScene s;
    s.home.folder("volumes/SD_CARD");
    s.home.folder("volumes/T7");
    auto gate = std::make_shared<StallGate>();
    StorageModel::System system;
    system.mounts = [] { return std::vector<StagingFallback::MountInfo>{}; };
    system.volumeRoots = [gate, root = (s.home / "volumes").string()] {
        gate->enter("roots");
        return std::vector<std::string>{root, root + "/not-there"};
    };
    s.storage.useSystem(system);

    std::optional<std::vector<std::string>> names;
    s.storage.readMountedNames([&](std::vector<std::string> read) { names = std::move(read); });
    ASSERT_TRUE(gate->askedTimes(1));
    s.queue.runReady();
    EXPECT_FALSE(names) << "no answer while the root stalls";
    gate->release();
    ASSERT_TRUE(s.queue.runUntil([&] { return names.has_value(); }));
    std::sort(names->begin(), names->end());
    EXPECT_EQ(names, (std::vector<std::string>{"SD_CARD", "T7"}));
    EXPECT_TRUE(gate->allOffThread(std::this_thread::get_id()));
}

TEST(StorageModel, KeptCopiesWaitingForDeliveryAreCountedWithTheirBytes) {
    StorageScene s;
    s.storage.refreshDelivery();
    EXPECT_EQ(s.storage.pendingDeliveryCount(), 0) << "no database yet";

    auto kept = DeliveryPending::inMemory();
    s.storage.useDelivery(kept);
    const fs::path area = s.home.folder("kept");
    for (const auto& [title, bytes] : {std::pair{"Sunset", 3000}, std::pair{"Ridge", 500}}) {
        s.home.file("kept/" + std::string(title) + "/DCIM/CLIP.MP4", std::string(static_cast<std::size_t>(bytes), 'x'));
        (void)kept->record({"CARD", "20261116", title, area / title, area, "dest", "Folder"}, "2026-11-16T10:00:00Z");
    }
    s.storage.refreshDelivery();
    EXPECT_EQ(s.storage.pendingDeliveryCount(), 0) << "counted in the background";
    ASSERT_TRUE(s.queue.runUntil([&] { return !s.storage.measuring(); }));
    EXPECT_EQ(s.storage.pendingDeliveryCount(), 2);
    EXPECT_EQ(s.storage.pendingDeliveryBytes(), 3500);
}

}  // namespace
}  // namespace ferrow
