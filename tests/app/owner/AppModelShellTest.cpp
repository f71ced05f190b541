// The shell's side of the model: the bounded log, the tray, panel and pin
// switches with the automatic hide, the storage and staging choices, and the
// first-run chain against recorded sheets.

#include <gtest/gtest.h>

#include <future>

#include "app/views/dialogs/LocalCopyState.hpp"
#include "identity/FleetRegistryStore.hpp"
#include "identity/RegistryDB.hpp"
#include "ShellFixture.hpp"
#include "app/models/FirstRunDialog.hpp"
#include "app/models/FolderChoice.hpp"
#include "engine/copy/StagingFallback.hpp"
#include "foundation/Version.hpp"
#include "platform/HudProbe.hpp"
#include "support/Eventually.hpp"
#include "support/LoopbackHTTPServer.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/PanoramaModel.hpp"
#include "app/models/PilotIDModel.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/models/RegistrySharingModel.hpp"
#include "app/models/SettingsModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/StorageModel.hpp"
#include "app/models/WindowModel.hpp"

namespace ferrow {
namespace {

using test::ShellFixture;
namespace fs = std::filesystem;
using Mount = StagingFallback::MountInfo;

// ---- log, tray, pin, hide ----------------------------------------------------

TEST(AppModelLog, The2001stLineTrimsTheOldest500) {
    ShellFixture f;
    for (int i = 1; i <= 2000; ++i) f.model.log().add("line " + std::to_string(i), i == 1 ? "" : "info");
    ASSERT_EQ(f.model.log().size(), 2000u);
    EXPECT_EQ(f.model.log().front(), (AppModel::LogLine{"line 1", ""}));
    // One line past the bound of 2000 drops 500 at once: 2001 - 500 leaves 1501, and the oldest
    // line left is number 501. The new line itself must survive the trim, which back() checks.
    f.model.log().add("line 2001", "ok");
    ASSERT_EQ(f.model.log().size(), 1501u);
    EXPECT_EQ(f.model.log().front().text, "line 501");
    EXPECT_EQ(f.model.log().back(), (AppModel::LogLine{"line 2001", "ok"}));
    for (int i = 2002; i <= 2500; ++i) f.model.log().add("line " + std::to_string(i), "info");
    EXPECT_EQ(f.model.log().size(), 2000u);  // the next trim waits for the next 500 lines
}

TEST(AppModelLog, TrayAndPanelSwitchesStoreTheirKeyAndRelayOutEachTime) {
    ShellFixture f;
    f.model.window().setLogTray(true);
    // Setting the value it already has is deliberate. The second call must lay the window out
    // again as well, so an early return on an unchanged value would break the count of 2 below.
    f.model.window().setLogTray(true);
    EXPECT_EQ(f.windows.count("layout"), 2);
    EXPECT_TRUE(f.model.window().logTrayOpen());
    EXPECT_EQ(f.prefs().getBool("log_tray_open"), true);
    (void)f.model.settings().setShowStatusPanel(true);
    (void)f.model.settings().setShowStatusPanel(false);
    EXPECT_EQ(f.prefs().getBool("show_status_panel"), false);
    // The count runs on from the two tray calls: switching the panel on and then off adds one
    // layout each, which gives 4.
    EXPECT_EQ(f.windows.count("layout"), 4);
}

TEST(AppModelWindow, ALaunchRestoresThePanelAndThePinButNotTheLogTray) {
    ShellFixture f;
    f.setPrefs({{"log_tray_open", true}, {"show_status_panel", true}, {"window_pinned", true}});
    // The tray is opened in memory too, so the false below proves that restorePreferences closes
    // it. Without this line a tray that merely starts out closed would pass as well.
    f.model.window().setLogTray(true);
    f.model.window().restorePreferences();
    EXPECT_FALSE(f.model.window().logTrayOpen());
    EXPECT_TRUE(f.model.settings().showStatusPanel());
    EXPECT_TRUE(f.model.window().pinned());
    EXPECT_EQ(f.prefs().getBool("log_tray_open"), true);  // written, not read back
}

// Runs four cases through one schedule: the hide is asked for first, and the run, panel or pin
// that should stop it comes afterwards. A check made at the time of scheduling would see an idle
// window in all four and hide it each time.
TEST(AppModelWindow, TheHideIsJudgedWhenItFallsDue) {
    struct Case {
        const char* name;
        int runs;
        bool panel;
        bool pinned;
        bool hides;
    };
    for (const Case& c : {Case{"idle", 0, false, false, true}, Case{"a run", 1, false, false, false},
                          Case{"a panel", 0, true, false, false}, Case{"pinned", 0, false, true, false}}) {
        SCOPED_TRACE(c.name);
        ShellFixture f;
        // Must come before the state is set up. Moving it below the run, the panel or the pin
        // would no longer tell a check at the due time from one made on scheduling.
        f.model.window().scheduleHide();
        // The state that counts is the one 10 s later.
        for (int i = 0; i < c.runs; ++i) f.model.status().runStarted("CARD");
        if (c.panel) {
            ASSERT_TRUE(f.model.window().openPanel(false));
        }
        // Also called with false in the three unpinned cases. The idle row shows that this neither
        // loses the pending hide nor adds a second one.
        f.model.window().setPinned(c.pinned);
        // The two steps straddle the 10 s delay: 9.9 s is still too early for any case, and 9.9 +
        // 0.2 = 10.1 s is just past it. The queue's clock is moved by hand, so the test does not
        // really wait.
        f.queue.advance(9.9);
        EXPECT_EQ(f.windows.count("hide"), 0);
        f.queue.advance(0.2);
        EXPECT_EQ(f.windows.count("hide"), c.hides ? 1 : 0);
    }
}

TEST(AppModelWindow, PinSurvivesRelaunchAndUnpinningHidesOnlyWhenIdle) {
    ShellFixture f;
    f.model.window().togglePin();
    EXPECT_TRUE(f.model.window().pinned());
    EXPECT_EQ(f.prefs().getBool("window_pinned"), true);
    // Pinning brings the window up by itself, without a separate call to show it.
    EXPECT_EQ(f.windows.count("show"), 1);

    // A second model on the same paths stands in for the next launch. It shares no memory with the
    // first one, so the pin can reach it only through the stored preferences.
    AppModel relaunched(f.queue, false);
    relaunched.usePaths(f.model.paths());
    // The second model gets its own recorder, so its show is counted apart from the one the first
    // model already made.
    test::RecordingWindows windows;
    relaunched.window().useControl(&windows);
    relaunched.window().loadPin();
    EXPECT_TRUE(relaunched.window().pinned());
    EXPECT_EQ(windows.count("show"), 1);

    f.model.status().runStarted("CARD");
    // Unpins while a run is going. Thirty seconds is three times the hide delay, so a hide started
    // by the unpinning would have shown up by then.
    f.model.window().togglePin();
    f.queue.advance(30);
    EXPECT_EQ(f.windows.count("hide"), 0);  // the end of the run hides it
    f.model.status().runFinished("CARD");
    // The window is unpinned at this point, so the first toggle pins it again and the second
    // unpins it, this time with no run going. That second toggle leads to the single hide expected
    // 10 s later.
    f.model.window().togglePin();
    f.model.window().togglePin();
    f.queue.advance(10.1);
    EXPECT_EQ(f.windows.count("hide"), 1);

    // A stored value of another type counts as not pinned.
    f.setPrefs({{"window_pinned", "true"}});
    // This model was pinned by the earlier load, so the false below shows that loadPin overwrites
    // the state in memory and does not just leave it alone on a value it can't use.
    relaunched.window().loadPin();
    EXPECT_FALSE(relaunched.window().pinned());
}

// ---- storage and staging -----------------------------------------------------

Mount mount(const ShellFixture& f, const std::string& name, const std::string& fsType, bool local,
            std::uint64_t freeBytes) {
    // Describes a mounted volume and also creates its folder under the fixture's temporary
    // directory. The folder has to be there because a storage area on a drive counts only while
    // its volume exists; the test that unplugs a drive removes this folder again.
    Mount m;
    m.path = (f.temp / ("volumes/" + name)).string();
    m.fsType = fsType;
    // The source follows the local flag: a partition for a local disk, a share path for a network
    // mount. Tests that need another kind of source overwrite the field afterwards.
    m.from = local ? "/dev/sdb1" : "//nas/share";
    m.isLocal = local;
    m.freeBytes = freeBytes;
    fs::create_directories(m.path);
    return m;
}

// "Adjust Clock" opens Help on the clock page of the first unfinished
// lane's device, and on the overview without a lane.
TEST(AppModelWindow, AdjustClockOpensTheHelpPageOfTheLeadDevice) {
    ShellFixture f;
    f.model.window().openClockHelp(f.model.lanes());
    // With no lane started there is no device to go by, so the overview page opens.
    EXPECT_EQ(f.windows.calls.back(), "help:clock-overview");
    f.model.lanes().start("/media/A", "A");
    // Lane A is started first but finished before the second call. Its model differs from lane
    // B's, so the page opened shows which lane was taken.
    f.model.lanes().amendLane("/media/A", [](LaneState& done) {
        done.droneShortcode = "av2.1";
        done.droneModel = "Avata 2";
    });
    f.model.lanes().start("/media/B", "B");
    f.model.lanes().amendLane("/media/B", [](LaneState& running) {
        running.droneShortcode = "a3s";
        running.droneModel = "Air 3S";
    });
    f.model.lanes().finish("/media/A");
    f.model.window().openClockHelp(f.model.lanes());
    // Lane A is finished, which makes B the first unfinished lane, and its Air 3S leads to the
    // "air" page. Taking the first lane regardless of its state would open the page for A's
    // device.
    EXPECT_EQ(f.windows.calls.back(), "help:clock-air");
    f.model.window().useControl(nullptr);
    f.model.window().openClockHelp(f.model.lanes());  // no windows yet: nothing
}

// The one-time keys carry the version the About sheet shows.
TEST(AppModelFirstRun, TheOneTimeKeysCarryTheApplicationsVersion) {
    // Both keys change with the version. The tests below that write out 16.11.3 rely on
    // appVersion() giving just that and have to be updated along with it.
    EXPECT_EQ(SheetsModel::destinationConfirmedKey, "destination_confirmed_" + appVersion());
    EXPECT_EQ(SheetsModel::lanesVerifiedKey, "lanes_verified_" + appVersion());
}

TEST(AppModelStaging, TheMenuForTheMountedDrives) {
    const std::string internal(StagingOption::internalLabel), choose(StagingOption::chooseLabel);
    {
        SCOPED_TRACE("no drives");
        ShellFixture f;
        // The refresh only starts the work; the menu may be read once settled() reports that the
        // background check and its answer are through. The tests on this menu keep to that order.
        f.model.storage().refreshStagingMenu();
        ASSERT_TRUE(f.settled());
        EXPECT_EQ(f.labels(), (std::vector<std::string>{internal, choose}));
        EXPECT_EQ(f.model.storage().stagingSelection(), internal);
        // The last entry opens the chooser, so its path holds a marker instead of a folder and
        // must not be used as a place on disk.
        EXPECT_EQ(f.model.storage().stagingOptions().back().path, std::string(StagingOption::chooseMarker));
    }
    {
        SCOPED_TRACE("one removable disk");
        ShellFixture f;
        // The size is picked to show the rounding: 410,999,999,999 bytes is a hair under 411 GB,
        // counting 10^9 bytes to the GB, and is shown as 410. Free space is cut down, not rounded
        // up.
        f.mounts = {mount(f, "SpareSSD", "ext4", true, 410'999'999'999ULL)};
        f.model.storage().refreshStagingMenu();
        ASSERT_TRUE(f.settled());
        EXPECT_EQ(f.labels(), (std::vector<std::string>{internal, "SpareSSD (410 GB free)", choose}));
        ASSERT_FALSE(f.mounts.empty());
        ASSERT_EQ(f.model.storage().stagingOptions().size(), 3u);
        // The entry points at a Ferrow folder on the drive and not at its root, so picking it
        // keeps the application's files together in one place.
        EXPECT_EQ(f.model.storage().stagingOptions()[1].path, f.mounts[0].path + "/Ferrow");
    }
    {
        SCOPED_TRACE("one network share, taken without the local checks");
        ShellFixture f;
        f.mounts = {mount(f, "Archive", "cifs", false, 120'000'000'000ULL)};
        // Both local checks are set to refuse this share: it is listed as internal or FAT, and the
        // write check answers no. It must appear in the menu all the same.
        f.internalOrFAT = {f.mounts[0].path};
        f.writable = [](const std::string&) { return false; };
        f.model.storage().refreshStagingMenu();
        ASSERT_TRUE(f.settled());
        EXPECT_EQ(f.labels(), (std::vector<std::string>{internal, "Archive (120 GB free)", choose}));
    }
    {
        SCOPED_TRACE("drives never offered");
        ShellFixture f;
        // The six mounts have different reasons to be left out: RO is mounted read-only, Cloud is
        // a fuse mount with a "valdrisk:" source, SDCARD and System are reported as internal or
        // FAT, Locked fails the write check, and the last has a name that starts with a dot.
        Mount readOnly = mount(f, "RO", "ext4", true, 1);
        readOnly.readOnly = true;
        // Not local, like the cifs share in the block above, so being a network mount is not
        // enough to be offered.
        Mount valdrisk = mount(f, "Cloud", "fuse", false, 1);
        valdrisk.from = "valdrisk:bucket";
        Mount fat = mount(f, "SDCARD", "exfat", true, 1);
        Mount own = mount(f, "System", "ext4", true, 1);
        Mount locked = mount(f, "Locked", "ext4", true, 1);
        f.mounts = {readOnly, valdrisk, fat, own, locked, mount(f, ".hidden", "ext4", true, 1)};
        f.internalOrFAT = {fat.path, own.path};
        f.writable = [&](const std::string& p) { return p != locked.path; };
        f.model.storage().refreshStagingMenu();
        ASSERT_TRUE(f.settled());
        EXPECT_EQ(f.labels(), (std::vector<std::string>{internal, choose}));
    }
}

TEST(AppModelStaging, PickingAFolderStoresTheAreaAndMovesStaging) {
    ShellFixture f;
    f.model.storage().refreshStagingMenu();
    ASSERT_TRUE(f.settled());
    // Without a chosen area, staging lies in the application's own support folder. This is the
    // fallback that the later steps return to.
    EXPECT_EQ(f.model.storage().effectiveStagingRoot(), f.model.paths().support / "staging");
    const fs::path area = f.temp.folder("footage");
    // One answer is queued for two openings of the chooser. The second opening finds none left,
    // which counts as cancelling.
    f.chooserAnswers = {area.string()};
    f.model.storage().chooseStaging(std::string(StagingOption::chooseLabel));
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.choosersShown, 1);
    // One pick writes two keys: the storage area and the older kept-copy folder. Returning to the
    // internal disk further down removes the first of them, while the kept-copy path stays.
    EXPECT_EQ(f.prefs().getString("storage_area"), area.string());
    EXPECT_EQ(f.prefs().getString("local_repo_path"), area.string());
    // Within a chosen area staging gets a hidden subfolder of its own, so files in transit do not
    // mix with the footage kept there.
    EXPECT_EQ(f.model.storage().effectiveStagingRoot(), area / ".ferrow-staging");
    EXPECT_EQ(ShellFixture::untimed(f.lastLog()), "Cache drive: " + area.string());
    EXPECT_EQ(f.model.log().back().tag, "info");
    EXPECT_EQ(f.model.storage().stagingSelection(), "Folder: " + area.string());
    // Internal, the picked folder and the chooser entry. The folder needs an entry of its own
    // because it lies on none of the offered drives.
    EXPECT_EQ(f.labels().size(), 3u);

    // Cancelling the chooser leaves the area and the selection.
    f.model.storage().chooseStaging(std::string(StagingOption::chooseLabel));
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.choosersShown, 2);
    EXPECT_EQ(f.model.storage().storageArea(), area);
    EXPECT_EQ(f.model.storage().stagingSelection(), "Folder: " + area.string());

    // The internal default clears the area but keeps the older kept-copy folder.
    f.model.storage().chooseStaging(std::string(StagingOption::internalLabel));
    ASSERT_TRUE(f.settled());
    EXPECT_FALSE(f.prefs().contains("storage_area"));
    EXPECT_EQ(f.model.storage().localRepoSettings().path, area);
    EXPECT_EQ(f.model.storage().effectiveStagingRoot(), f.model.paths().support / "staging");
    // A label that is not in the menu is ignored. The selection stays on the internal entry, as it
    // does when the menu changed between being shown and being picked from.
    f.model.storage().chooseStaging("no such entry");
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.model.storage().stagingSelection(), std::string(StagingOption::internalLabel));
}

TEST(AppModelStaging, AnAreaOnADriveSelectsTheDriveAndFollowsItsMount) {
    ShellFixture f;
    f.mounts = {mount(f, "SpareSSD", "ext4", true, 5'000'000'000ULL)};
    f.model.storage().refreshStagingMenu();
    ASSERT_TRUE(f.settled());
    // Entries are picked by their full label, free space included, so this text has to match what
    // the refresh made out of 5,000,000,000 bytes.
    f.model.storage().chooseStaging("SpareSSD (5 GB free)");
    ASSERT_TRUE(f.settled());
    ASSERT_FALSE(f.mounts.empty());
    const fs::path area = f.mounts[0].path + "/Ferrow";
    EXPECT_EQ(f.model.storage().storageArea(), area);  // only the volume must exist, not the folder
    // A second refresh builds the menu anew from the stored area. The area lies on an offered
    // drive, so that drive's entry is selected and no extra folder entry appears.
    f.model.storage().refreshStagingMenu();
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.model.storage().stagingSelection(), "SpareSSD (5 GB free)");
    EXPECT_EQ(f.labels().size(), 3u);  // no "Folder: " entry

    // Unplugged: everything falls back, and the kept-copy place is unknown.
    fs::remove_all(f.mounts[0].path);
    // Unplugging takes two steps, since the volume's folder and the list of mounts are looked at
    // separately. The model learns of it from volumesChanged().
    f.mounts.clear();
    f.model.storage().volumesChanged();
    EXPECT_EQ(f.model.storage().storageArea(), area) << "the last answer holds until the check answers";
    ASSERT_TRUE(f.settled());
    // After the check the area reads as not set, and so does the kept-copy path. A copy must not
    // be written to a bare mount point whose drive is gone.
    EXPECT_EQ(f.model.storage().storageArea(), std::nullopt);
    EXPECT_EQ(f.model.storage().localRepoSettings().path, std::nullopt);
    EXPECT_EQ(f.model.storage().effectiveStagingRoot(), f.model.paths().support / "staging");
    f.model.storage().refreshStagingMenu();
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.model.storage().stagingSelection(), std::string(StagingOption::internalLabel));
}

TEST(AppModelStaging, ARunsOverrideIsFirstAndSelectedAndPickingItChangesOnlyTheSelection) {
    ShellFixture f;
    f.mounts = {mount(f, "SpareSSD", "ext4", true, 5'000'000'000ULL)};
    ASSERT_FALSE(f.mounts.empty());
    // Reports that a run moved its staging elsewhere. The menu entry is built from the volume the
    // path lies on, so the folder name at the end does not show in the label.
    f.model.storage().stagingMoved(f.mounts[0].path + "/ferrow-staging");
    f.model.storage().refreshStagingMenu();
    ASSERT_TRUE(f.settled());
    const std::string inUse = "In use: SpareSSD (this card only — the chosen Storage was full)";
    EXPECT_EQ(f.labels().front(), inUse);
    EXPECT_EQ(f.model.storage().stagingSelection(), inUse);
    // Puts the selection on the plain drive entry first. Without this, picking the entry in use
    // would change nothing, and the check after it would prove nothing.
    f.model.storage().showStagingMenu(f.model.storage().stagingOptions(), "SpareSSD (5 GB free)");
    f.model.storage().chooseStaging(inUse);
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.model.storage().stagingSelection(), inUse);
    // An override lasts for the card at hand, so picking its entry must not turn it into the
    // stored choice.
    EXPECT_FALSE(f.prefs().contains("storage_area"));
}

TEST(AppModelStaging, AFolderTheCloudDriveSyncsIsStoredWithANotice) {
    ShellFixture f;
    const fs::path synced = f.temp.folder("home/Documents/Ferrow");
    // The call returns true and the area is kept: a synced folder is warned about, not refused.
    // The export folder for panoramas is stricter and rejects such a folder.
    ASSERT_TRUE(f.model.storage().setStorageArea(synced));
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.model.status().pilotNotice(),
              "⚠ A cloud drive syncs this folder — it would upload your footage to the cloud. Choose a drive instead.");
    EXPECT_EQ(f.model.storage().storageArea(), synced);
    // Clearing the area also takes the warning away, since the notice belongs to the chosen
    // folder.
    ASSERT_TRUE(f.model.storage().setStorageArea(std::nullopt));
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.model.status().pilotNotice(), std::nullopt);
}

TEST(AppModelCaching, TheSwitchNeedsAWritableKeptCopyFolder) {
    ShellFixture f;
    // Writes an explicit false on a fresh profile, so that afterwards the key exists and the
    // switch has a stored state.
    f.model.storage().ensureCaching();
    EXPECT_EQ(f.prefs().getBool("accelerated_caching"), false);

    // No folder yet: the chooser opens, the switch stays off and nothing is logged.
    f.model.storage().setAcceleratedCaching(true);
    // The fixture has no answer queued, so this chooser counts as cancelled.
    EXPECT_EQ(f.choosersShown, 1);
    EXPECT_FALSE(f.model.storage().acceleratedCaching());
    EXPECT_TRUE(f.model.log().empty());

    // A folder that cannot be made (a file stands in its way).
    const fs::path blocked = f.temp.file("blocker", "x") / "Ferrow";
    // Setting the area succeeds although the folder can't be created, because its parent is a
    // plain file. Whether it can be written to is tested when the switch is turned on, which is
    // where the failure has to show up.
    ASSERT_TRUE(f.model.storage().setStorageArea(blocked));
    f.model.storage().setAcceleratedCaching(true);
    ASSERT_TRUE(f.settled());
    EXPECT_FALSE(f.model.storage().acceleratedCaching());
    // Compares the beginning alone, because the text after the colon is the reason for the failure
    // and can differ between systems.
    EXPECT_TRUE(ShellFixture::untimed(f.lastLog()).starts_with("Accelerated Caching NOT enabled — Can't write to " +
                                                                blocked.string() + ": "));
    EXPECT_EQ(f.model.log().back().tag, "fail");
    // Accepts both false and a missing key. What counts is that a failed switch does not turn the
    // kept copies on.
    EXPECT_NE(f.prefs().getBool("local_repo_enabled"), true);

    const fs::path good = f.temp.folder("kept");
    ASSERT_TRUE(f.model.storage().setStorageArea(good));
    f.model.storage().setAcceleratedCaching(true);
    ASSERT_TRUE(f.settled());
    EXPECT_TRUE(f.model.storage().acceleratedCaching());
    // Turning the switch on turns the kept copies on with it, in memory as well as in the
    // preferences.
    EXPECT_TRUE(f.model.storage().localCopyOn());
    EXPECT_EQ(f.prefs().getBool("local_repo_enabled"), true);
    EXPECT_EQ(ShellFixture::untimed(f.lastLog()), "Accelerated Caching ON. Applies from the next card.");
    EXPECT_TRUE(fs::is_empty(good));  // the probe file is gone
    // Switching off needs no write test of the folder, so the preference and the log line are
    // checked at once, without waiting for the queue.
    f.model.storage().setAcceleratedCaching(false);
    EXPECT_EQ(f.prefs().getBool("accelerated_caching"), false);
    EXPECT_EQ(ShellFixture::untimed(f.lastLog()),
              "Accelerated Caching OFF — copies already kept stay until you confirm delivery. Applies from the next card.");

    // At start the switch takes the older kept-copy setting once.
    ShellFixture g;
    g.setPrefs({{"local_repo_enabled", true}});
    g.model.storage().ensureCaching();
    EXPECT_TRUE(g.model.storage().acceleratedCaching());
    g.setPrefs({{"local_repo_enabled", false}});
    // The older setting now says false, and the switch still stays on. Reading it again at each
    // start would let a superseded key override the switch.
    g.model.storage().ensureCaching();
    EXPECT_TRUE(g.model.storage().acceleratedCaching());
}

// ---- the first-run chain -----------------------------------------------------------

std::string sheet(const AppModel& model) {
    // Gives the tests one string to compare. An empty optional becomes "none", so a check with no
    // sheet open fails with a readable message and does not dereference nothing.
    return model.sheets().shown() ? std::string(firstRunDialogID(*model.sheets().shown())) : "none";
}

TEST(AppModelFirstRun, DestinationThenLocalCopyThenLanes) {
    ShellFixture f;
    f.model.sheets().beginFirstRunChain();
    // Has to be an ASSERT, because the next line takes the Destination out of the shown sheet and
    // would throw on another kind.
    ASSERT_EQ(sheet(f.model), "dest");
    EXPECT_EQ(std::get<FirstRunSheet::Destination>(*f.model.sheets().shown()).flag, "destination_confirmed_16.11.3");
    // Stores the flag under the key it is given and moves the chain on to the local-copy sheet.
    // The sheet and the chain share this key, so it is passed along and not built twice.
    f.model.sheets().finishDestination("destination_confirmed_16.11.3");
    EXPECT_EQ(f.prefs().getBool("destination_confirmed_16.11.3"), true);  // saved or not
    ASSERT_EQ(sheet(f.model), "local");
    EXPECT_TRUE(std::get<FirstRunSheet::LocalCopy>(*f.model.sheets().shown()).firstRun);

    const fs::path kept = f.temp.folder("kept");
    // Applies the sheet's answer, which sets the area and both flags. It does not move the chain
    // on; that happens when the sheet is closed below.
    f.model.storage().applyLocalRepo(true, kept.string());
    EXPECT_EQ(f.prefs().getBool("local_repo_enabled"), true);
    EXPECT_EQ(f.prefs().getBool("local_repo_setup_done"), true);
    EXPECT_EQ(f.model.storage().storageArea(), kept);
    EXPECT_TRUE(f.model.storage().localCopyOn());
    EXPECT_EQ(ShellFixture::untimed(f.lastLog()), "Accelerated Caching ON → " + kept.string() + ".");
    f.model.sheets().closeFirstRun();
    // No fleet unit seen here: the lanes count as verified without a sheet,
    // and the window hides 10 s later.
    EXPECT_EQ(sheet(f.model), "none");
    EXPECT_EQ(f.prefs().getBool("lanes_verified_16.11.3"), true);
    // Finishing the chain starts the same 10 s hide as scheduleHide, so the window goes away just
    // after the 10 s mark.
    f.queue.advance(10.1);
    EXPECT_EQ(f.windows.count("hide"), 1);
}

// The local-copy sheet is offered at every launch: as a first run until a
// choice is saved, then showing the saved choice, so that switching copies
// off or moving them asks for the typed phrase.
TEST(AppModelFirstRun, TheLocalCopySheetAsksForThePhraseOnceAChoiceIsSaved) {
    ShellFixture f;
    // Destination and lanes are set up as already confirmed for this version, which leaves the
    // local-copy sheet as the first one the chain shows.
    f.setPrefs(JSONObject{{"upload_method", "local_folder"}, {"local_folder", "/srv/footage"},
                          {"destination_confirmed_16.11.3", true}, {"lanes_verified_16.11.3", true}});
    const fs::path kept = f.temp.folder("kept");
    // Runs the chain as a launch would and hands back the sheet it offers. It uses EXPECT because
    // ASSERT can't be used in a function that returns a value, so it falls back to an empty
    // LocalCopy when no sheet is shown.
    const auto offered = [&] {
        f.model.sheets().beginFirstRunChain();
        EXPECT_EQ(sheet(f.model), "local");
        return f.model.sheets().shown() ? std::get<FirstRunSheet::LocalCopy>(*f.model.sheets().shown())
                                        : FirstRunSheet::LocalCopy{};
    };
    EXPECT_TRUE(offered().firstRun) << "nothing saved yet";
    f.model.sheets().closeFirstRun();
    EXPECT_TRUE(offered().firstRun) << "\"Not now\" saved nothing";
    // Saves a choice, which is what ends the first-run state. Closing the sheet alone, as above,
    // does not.
    f.model.storage().applyLocalRepo(true, kept.string());
    f.model.sheets().closeFirstRun();

    const FirstRunSheet::LocalCopy later = offered();
    EXPECT_FALSE(later.firstRun);
    // The sheet's own rules on this opening: switching copies off asks for
    // the phrase; saving the same folder again does not.
    const auto stored = [&] {
        // Reads the settings from the model at every call instead of keeping a copy, so the sheet
        // compares with what is stored at the time of saving.
        const StorageModel::LocalRepo repo = f.model.storage().localRepoSettings();
        return LocalRepoSettings{repo.enabled, repo.path ? std::optional(repo.path->string()) : std::nullopt};
    };
    // Opened outside a first run, the sheet starts from the stored choice. That gives it something
    // to compare with when deciding whether a change needs the phrase.
    LocalCopyState state = LocalCopyState::opened(later.firstRun, stored(), "", {});
    EXPECT_TRUE(state.on);
    EXPECT_EQ(state.path, kept.string());
    // Both folder checks are stubbed to raise no objection. The outcome of save then depends on
    // the difference between the sheet and the stored settings.
    const LocalCopyState::Checks checks{
        .settings = stored,
        .cloudSynced = [](const std::string&) { return false; },
        .probeWritable = [](const std::string&) { return std::optional<std::string>(); }};
    EXPECT_EQ(state.save(checks), LocalCopyState::Outcome::apply);
    state.on = false;
    // Nothing is applied yet: save reports that it needs the phrase and puts the sheet into its
    // confirming state, in which the leave button reads "Cancel".
    EXPECT_EQ(state.save(checks), LocalCopyState::Outcome::confirm);
    EXPECT_TRUE(state.confirming);
    EXPECT_EQ(state.leaveTitle(), "Cancel");
}

TEST(AppModelFirstRun, TheDestinationSheetIsSkippedOnlyWhenConfiguredAndConfirmedInThisVersion) {
    struct Case {
        const char* name;
        JSONObject prefs;
        std::string first;
    };
    const JSONObject configured{{"upload_method", "local_folder"}, {"local_folder", "/srv/footage"}};
    // The variants start from the same configured destination and differ in the confirmation key
    // alone. The last case turns this round, with a valid confirmation but no destination.
    JSONObject confirmed = configured;
    confirmed.set("destination_confirmed_16.11.3", true);
    JSONObject asText = configured;
    // The string "true" is not the boolean true. A loosely typed read would skip the sheet here.
    asText.set("destination_confirmed_16.11.3", "true");
    JSONObject older = configured;
    // A confirmation from 16.10.0 has another key, so an upgrade asks again even though the
    // destination is unchanged.
    older.set("destination_confirmed_16.10.0", true);
    for (const Case& c : {Case{"confirmed", confirmed, "local"}, Case{"as text", asText, "dest"},
                          Case{"upgrade", older, "dest"},
                          Case{"confirmed, nothing configured", JSONObject{{"destination_confirmed_16.11.3", true}}, "dest"}}) {
        SCOPED_TRACE(c.name);
        ShellFixture f;
        f.setPrefs(c.prefs);
        f.model.sheets().beginFirstRunChain();
        EXPECT_EQ(sheet(f.model), c.first);
    }
}

// A fleet with one unit of three keys, seen on this machine.
struct Fleet : ShellFixture {
    FleetDevice unit;
    Fleet() {
        // The database comes first, because the store below takes it from the registry when it is
        // constructed. Being in memory, it starts empty for each fixture.
        model.registry().useDatabase(RegistryDB::inMemory());
        model.pilot().resolve(std::string("pilot-1"));
        FleetRegistryStore store(fleetRegistrySystem(), model.paths().support / "fleet-registry-overlay.zsh",
                                 std::nullopt, model.registry().db(), "pilot-1");
        // The three serials are registered with the same code "av2" and unit number "1", and that
        // makes them keys of one unit and not three units.
        for (const char* key : {"1581F5FJD229Q00A0001", "1581F5FJD229Q00A0002", "1581F5FJD229Q00A0003"}) {
            EXPECT_TRUE(store.writeOverlayEntry(key, "av2", "1", "DJI Avata 2", "fpv", true).ok());
        }
        // One of the three serials is marked as seen. That is enough for the whole unit to count
        // as seen on this machine.
        setPrefs({{"seen_serials", JSONArray{JSONValue("1581F5FJD229Q00A0001")}}});
        const auto units = model.registry().visibleFleetUnits();
        EXPECT_EQ(units.size(), 1u);
        // ASSERT can't be used in a constructor, so the size is checked with EXPECT and front() is
        // guarded. An empty list then fails the test without reading past its end.
        if (!units.empty()) unit = units.front();
    }
    fs::path fleetRegistrySystem() const { return model.registry().systemFile(); }
};

TEST(AppModelFirstRun, TheLaneSheetShowsForUnconfirmedUnitsAndKeepingLanesWritesNothing) {
    Fleet f;
    bool done = false;
    f.model.sheets().offerLaneVerify([&] { done = true; });
    ASSERT_EQ(sheet(f.model), "lanes");
    EXPECT_FALSE(std::get<FirstRunSheet::LaneVerify>(*f.model.sheets().shown()).manual);
    // A snapshot of the registry before the sheet is answered. Comparing it afterwards shows that
    // keeping the lanes wrote no entry, not even one with the same values.
    const auto overlayBefore = f.model.registry().db()->entries();
    EXPECT_TRUE(f.model.sheets().finishLaneVerify({f.unit}, {}, false));  // "Keep Current Lanes"
    EXPECT_TRUE(done);
    EXPECT_EQ(f.model.registry().db()->entries(), overlayBefore);
    EXPECT_EQ(f.prefs().getBool("lanes_verified_16.11.3"), true);
    // The fingerprint records which fleet was confirmed. It has no version in its key, which is
    // what lets the confirmation carry over to the next version below.
    EXPECT_EQ(f.prefs().getString("lane_verified_fp"), LaneDevices::fingerprint({f.unit}));

    // After an upgrade the unchanged fleet is verified without a sheet.
    (void)f.model.prefs().store().update([](JSONObject& p) { p.remove("lanes_verified_16.11.3"); });
    done = false;
    // The version key is gone, but the fleet still matches the stored fingerprint. The callback
    // therefore runs at once and the key is written anew, without asking.
    f.model.sheets().offerLaneVerify([&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(sheet(f.model), "none");
    EXPECT_EQ(f.prefs().getBool("lanes_verified_16.11.3"), true);
}

// A unit that joins the fleet after the lanes were confirmed (a card of a
// new camera registered it, and it has been seen here) brings the sheet
// back at the next launch; the fleet confirmed again does not.
TEST(AppModelFirstRun, ANewUnitAfterTheLanesWereConfirmedBringsTheSheetBack) {
    Fleet f;
    f.model.sheets().offerLaneVerify({});
    ASSERT_EQ(sheet(f.model), "lanes");
    ASSERT_TRUE(f.model.sheets().finishLaneVerify({f.unit}, {}, false));
    ASSERT_EQ(f.prefs().getBool("lanes_verified_16.11.3"), true);

    FleetRegistryStore store(f.fleetRegistrySystem(), f.model.paths().support / "fleet-registry-overlay.zsh",
                             std::nullopt, f.model.registry().db(), "pilot-1");
    // Same code "av2" but unit number "2", so this serial starts a second unit instead of joining
    // the first one as a fourth key.
    ASSERT_TRUE(store.writeOverlayEntry("1581F6Z9C24ABC0012", "av2", "2", "DJI Avata 2", "fpv", true).ok());
    // Registration alone is not enough for the unit to count here: its serial must also be among
    // those seen on this machine. The first serial is listed again so that both units are visible.
    f.setPrefs({{"seen_serials", JSONArray{JSONValue("1581F5FJD229Q00A0001"), JSONValue("1581F6Z9C24ABC0012")}}});
    const auto units = f.model.registry().visibleFleetUnits();
    ASSERT_EQ(units.size(), 2u);

    bool done = false;
    // Two units now stand against a fingerprint taken of one, so the sheet opens. The callback is
    // held back until finishLaneVerify succeeds.
    f.model.sheets().offerLaneVerify([&] { done = true; });
    ASSERT_EQ(sheet(f.model), "lanes");
    EXPECT_FALSE(done);
    // Confirms the list of both units, and the fingerprint stored from it is what lets the next
    // offer pass without a sheet.
    ASSERT_TRUE(f.model.sheets().finishLaneVerify(units, {}, false));
    EXPECT_TRUE(done);
    EXPECT_EQ(f.prefs().getString("lane_verified_fp"), LaneDevices::fingerprint(units));

    done = false;
    f.model.sheets().offerLaneVerify([&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(sheet(f.model), "none");
}

TEST(AppModelFirstRun, AChangedLaneRewritesEveryKeyOfTheUnit) {
    Fleet f;
    f.model.sheets().offerLaneVerify({});
    // The change names the unit by its id and gives the new lane once. The store holds one entry
    // per key, so all three have to be rewritten, or a card could still be sorted by an old lane.
    EXPECT_TRUE(f.model.sheets().finishLaneVerify({f.unit}, {{f.unit.id, "pilot"}}, false));
    const auto units = f.model.registry().visibleFleetUnits();
    ASSERT_EQ(units.size(), 1u);
    for (const DeviceKey& key : units[0].keys) EXPECT_EQ(key.lane, "pilot") << key.key;
    EXPECT_EQ(units[0].keys.size(), 3u);
    // Compares with the units read back after the write. The fixture's own copy still holds the
    // old lanes and would no longer describe the fleet.
    EXPECT_EQ(f.prefs().getString("lane_verified_fp"), LaneDevices::fingerprint(units));
    EXPECT_EQ(sheet(f.model), "none");
}

TEST(AppModelFirstRun, AFailedLaneWriteKeepsTheSheetOpenAndLanesUnverified) {
    Fleet f;
    f.model.sheets().offerLaneVerify({});
    FleetDevice bad = f.unit;
    // Spoils the second of three keys, so the failure comes from inside the unit and not from its
    // first entry.
    bad.keys[1].code = "bad code!";  // the store refuses the entry
    // The return value tells the caller that the write failed. The sheet stays up with the error,
    // and neither the version key nor the fingerprint is stored, so a failed save can't pass for a
    // confirmation.
    EXPECT_FALSE(f.model.sheets().finishLaneVerify({bad}, {{bad.id, "pilot"}}, false));
    EXPECT_EQ(sheet(f.model), "lanes");
    ASSERT_TRUE(f.model.status().laneVerifyError());
    EXPECT_TRUE(f.model.status().laneVerifyError()->starts_with("Lanes not saved — "));
    EXPECT_EQ(f.model.log().back().tag, "fail");
    EXPECT_FALSE(f.prefs().contains("lanes_verified_16.11.3"));
    EXPECT_FALSE(f.prefs().contains("lane_verified_fp"));
}

TEST(AppModelSheets, SmallActionsAndTheLocalFolder) {
    ShellFixture f;
    f.model.sheets().openAbout();
    EXPECT_EQ(sheet(f.model), "about");
    f.model.sheets().openUploadDestination();
    // Opened from the menu, the sheet has no flag to set. In the first-run chain the same sheet
    // carries the key of the current version.
    EXPECT_EQ(std::get<FirstRunSheet::Destination>(*f.model.sheets().shown()).flag, std::nullopt);
    f.model.sheets().closeFirstRun();
    EXPECT_EQ(sheet(f.model), "none");

    f.model.sheets().openLocalFolder();  // no folder: the Settings window instead
    EXPECT_EQ(f.windows.count("settings"), 1);
    const fs::path kept = f.temp.folder("kept");
    ASSERT_TRUE(f.model.storage().setStorageArea(kept));
    f.model.sheets().openLocalFolder();
    // Whether the folder exists is found out off the main thread, since a drive may be slow to
    // answer. The queue has to be run until the answer arrives.
    ASSERT_TRUE(f.queue.runUntil([&] { return !f.opened.empty(); })) << "asked in the background";
    EXPECT_EQ(f.opened, std::vector<std::string>{kept.string()});
    // A folder gone from its drive: the Settings window instead.
    fs::remove(kept);
    f.model.sheets().openLocalFolder();
    // The count includes the call made earlier with no folder set, so the second one comes from
    // the missing folder.
    ASSERT_TRUE(f.queue.runUntil([&] { return f.windows.count("settings") == 2; }));
    // Still the one opening from before: a folder that is gone must not be handed to the file
    // manager.
    EXPECT_EQ(f.opened.size(), 1u);
}

}  // namespace
}  // namespace ferrow

namespace ferrow {
namespace {

TEST(AppModelStatus, SourceNouns) {
    // Three of the nouns are the kind in lower case. "Phone" is the exception and reads "cloud
    // drive", so the noun can't be made by changing the case alone.
    for (const auto& [kind, noun] : std::vector<std::pair<std::string, std::string>>{
             {"Card", "card"}, {"Folder", "folder"}, {"Drone Storage", "drone storage"}, {"Phone", "cloud drive"}}) {
        test::ShellFixture f;
        f.model.lanes().start("K", "K");
        // The init-capture gives the lambda a plain reference. Capturing a structured binding
        // directly was not allowed before C++20.
        f.model.lanes().amendLane("K", [&kind = kind](LaneState& l) { l.sourceKind = kind; });
        EXPECT_EQ(f.model.lanes().current().sourceNoun(), noun) << kind;
    }
}

}  // namespace
}  // namespace ferrow

namespace ferrow {
namespace {

TEST(AppModelPilot, TheIDIsResolvedOnceAndPinned) {
    const PilotID::Environment env{{"USER", "Ann Lee"}};
    // The ID is the user name in lower case with an underscore, followed by the last three bytes
    // of the address: 0x001122aabbcc gives ann_lee_aabbcc. The last field holds the address under
    // the older rule, which would give ann_lee_ddeeff.
    const PilotNode node{0x001122aabbccULL, PilotNode::Source::en0Hardware, 0x001122ddeeffULL};
    const PilotNode sameNode{0x001122aabbccULL, PilotNode::Source::en0Hardware, std::nullopt};
    struct Case {
        const char* what;
        std::optional<JSONValue> pin;
        bool ledger;  // this machine already offloaded
        std::optional<PilotNode> found;
        std::string id;
        std::optional<std::string> pinnedAfter;
        std::optional<std::string> notice;
    };
    const std::string keptNotice =
        "PILOT_ID kept as ann_lee_ddeeff (this computer already offloaded with it); en0-first rule would give "
        "ann_lee_aabbcc.";
    // An existing text pin wins over everything else. Without one, a machine that has offloaded
    // before keeps the ID of the older rule, with a notice if the rules differ. With no address
    // found the ID is "unknown" and no pin is written, so that a stopgap does not become
    // permanent.
    const Case cases[] = {
        {"fresh machine", std::nullopt, false, node, "ann_lee_aabbcc", "ann_lee_aabbcc", std::nullopt},
        {"offloaded under the older rule", std::nullopt, true, node, "ann_lee_ddeeff", "ann_lee_ddeeff", keptNotice},
        {"offloaded, rules agree", std::nullopt, true, sameNode, "ann_lee_aabbcc", "ann_lee_aabbcc", std::nullopt},
        {"pinned", JSONValue("pinned_1"), true, node, "pinned_1", "pinned_1", std::nullopt},
        {"pin of another type", JSONValue(7), false, node, "ann_lee_aabbcc", "ann_lee_aabbcc", std::nullopt},
        {"no network identity", std::nullopt, true, std::nullopt, "unknown", std::nullopt,
         "No network interface found — PILOT_ID unavailable."},
    };
    for (const Case& c : cases) {
        test::ShellFixture f;
        if (c.pin) f.setPrefs(JSONObject{{"pilot_id_pin", *c.pin}});
        // An empty JSON object is enough: the ledger's presence marks the machine as one that has
        // offloaded before.
        if (c.ledger) f.temp.file("support/transfer-ledger.json", "{}");
        f.model.pilot().resolve(env, [&] { return c.found; });
        // The search runs in the background and its result arrives through the queue, so the queue
        // is run until the placeholder goes. "unknown" is a real answer and ends the wait too.
        ASSERT_TRUE(test::eventually([&] {
            f.queue.runReady();
            return f.model.status().pilotID() != StatusModel::unresolvedPilotID;
        })) << c.what;
        EXPECT_EQ(f.model.status().pilotID(), c.id) << c.what;
        EXPECT_EQ(f.model.pilot().forRuns(), c.found ? c.id : "unknown") << c.what;
        EXPECT_EQ(f.prefs().getString("pilot_id_pin"), c.pinnedAfter) << c.what;
        EXPECT_EQ(f.model.status().pilotNotice(), c.notice) << c.what;
    }
}

TEST(AppModelPilot, TheSearchHoldsNeitherTheMainThreadNorARunThatNeedsTheID) {
    const PilotID::Environment env{{"USER", "Ann Lee"}};
    test::ShellFixture f;
    // The machine's identity is slow to come (a tool that takes its time).
    std::promise<void> release;
    // A shared future can be copied into the lambda below, and with it the lambda stays copyable.
    // A plain std::future can only be moved.
    std::shared_future<void> released = release.get_future().share();
    f.model.pilot().resolve(env, [released] {
        released.wait();
        return std::optional<PilotNode>(PilotNode{0x001122aabbccULL, PilotNode::Source::en0Hardware, std::nullopt});
    });
    // Back on the main thread at once, with the ID not known yet.
    EXPECT_EQ(f.model.status().pilotID(), StatusModel::unresolvedPilotID);
    // forRuns() answers at once with what is known so far. awaitForRuns(), used next, is the call
    // that waits, here for up to 60 s.
    EXPECT_EQ(f.model.pilot().forRuns(), "unknown");
    // A run being made meanwhile waits for the ID rather than record "unknown".
    auto run = std::async(std::launch::async, [&] { return f.model.pilot().awaitForRuns(std::chrono::seconds(60)); });
    // A timeout is the expected result: after 200 ms the other thread must still be waiting for
    // the ID and not have settled for "unknown".
    EXPECT_EQ(run.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    release.set_value();
    // Polls with a zero wait instead of calling get() right away. A blocking get() would stop this
    // thread from running the queue while the result is on its way.
    ASSERT_TRUE(test::eventually([&] {
        f.queue.runReady();
        return run.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(run.get(), "ann_lee_aabbcc");
    EXPECT_EQ(f.prefs().getString("pilot_id_pin"), "ann_lee_aabbcc");
}

TEST(AppModelPanoramaChoices, ExportFolderAndOpeningProgram) {
    test::ShellFixture f;
    std::vector<FolderChoice> asked;
    std::vector<std::optional<std::string>> answers;
    // Records each question and hands out the prepared answers in order. When they run out it
    // returns nothing, which the model takes as cancelled.
    f.model.panorama().useChooser([&](const FolderChoice& c) {
        asked.push_back(c);
        const auto answer = answers.empty() ? std::nullopt : answers.front();
        if (!answers.empty()) answers.erase(answers.begin());
        return answer;
    });
    const std::string exports = f.temp.folder("Exports").string();
    const std::string synced = f.temp.folder("home/Documents/Renders").string();

    // Three openings of the chooser: cancelled, a synced folder that is refused, and a local
    // folder that is accepted. The notice left by the second has to be gone after the third.
    answers = {std::nullopt, synced, exports};
    f.model.panorama().chooseExportFolder();  // cancelled
    EXPECT_FALSE(f.prefs().contains("panorama_export_path"));
    f.model.panorama().chooseExportFolder();  // a folder the cloud drive syncs
    EXPECT_FALSE(f.prefs().contains("panorama_export_path"));
    EXPECT_EQ(f.model.panorama().notice(),
              "That folder is synced by a cloud drive — pick a local drive so full-resolution renders are not uploaded "
              "to the cloud.");
    f.model.panorama().chooseExportFolder();
    EXPECT_EQ(f.model.panorama().exportPath(), exports);
    EXPECT_EQ(f.model.panorama().notice(), "");
    // Even the cancelled and the refused attempt asked the user, which makes three. The ASSERT
    // guards the indexing that follows.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].message, "Choose the folder for full-resolution panorama renders (DNG / TIFF).");
    EXPECT_EQ(asked[0].confirm, "Use for Exports");
    EXPECT_FALSE(asked[0].application);

    // An export now goes to the chosen folder.
    f.model.panorama().exportProjection((f.temp / "lib/2025-06-14_103512-lake-pan").string(), "sphere");
    EXPECT_EQ(f.model.panorama().notice(), "");

    answers = {"/usr/bin/darktable", std::nullopt};
    f.model.panorama().chooseOpenApp();
    EXPECT_EQ(f.model.panorama().openAppChoice(), "/usr/bin/darktable");
    f.model.panorama().chooseOpenApp();  // cancelled: the choice stays
    EXPECT_EQ(f.model.panorama().openAppChoice(), "/usr/bin/darktable");
    // Questions 0 to 2 were about the export folder, so index 3 is the first one about the
    // program. Its application flag is set, which tells the chooser to pick a program and not a
    // folder.
    EXPECT_EQ(asked[3].message, "Choose the application that opens finished DNG and TIFF renders.");
    EXPECT_EQ(asked[3].confirm, "Use This App");
    EXPECT_TRUE(asked[3].application);
    f.model.panorama().resetOpenApp();
    EXPECT_FALSE(f.prefs().contains("panorama_open_app"));

    // Without a chooser nothing is asked or stored.
    f.model.panorama().useChooser(nullptr);
    f.model.panorama().chooseOpenApp();
    EXPECT_FALSE(f.prefs().contains("panorama_open_app"));
}

TEST(AppModelReach, TheProbeFollowsTheConfiguredDestination) {
    test::ShellFixture f;
    test::LoopbackHTTPServer server(200, "");
    HudProbe probe;
    // A probe every 50 ms lets the change of destination be noticed quickly, without a long wait
    // in the test.
    probe.intervalSec = 0.05;
    f.model.status().watchReachability(probe, f.model.prefs());
    EXPECT_FALSE(probe.probeOnce(0)) << "no destination: nothing to probe";

    // A destination chosen while the probe runs is probed next, on its port.
    f.setPrefs(JSONObject{{"upload_method", JSONValue("s3_custom")},
                          {"s3", JSONObject{{"endpoint", JSONValue(server.url())}, {"bucket", JSONValue("b")}}}});
    // The probe works beside the test and its results reach the status model through the queue, so
    // the queue has to be run until the first one is in.
    ASSERT_TRUE(test::eventually([&] {
        f.queue.runReady();
        return f.model.status().hudProbe().has_value();
    }));
    EXPECT_TRUE(f.model.status().hudProbe()->ok);
    EXPECT_EQ(f.model.status().hudProbe()->host, "127.0.0.1");
    // The server listens on a port that the endpoint's address carries, so a match shows that the
    // probe took the port from the configured destination and not a default one.
    EXPECT_EQ(f.model.status().hudProbe()->port, server.port());
    ASSERT_TRUE(f.model.status().hudProbe()->latencyMs);
    // Stops the repeating probe while the server and the model it reports to still exist.
    probe.stop();
}

}  // namespace
}  // namespace ferrow
