// Registry sharing and the backup once per version, the launch's keep-alive
// housekeeping, the re-offered questions and slate clock measurements.

#include <gtest/gtest.h>

#include <fstream>

#include "app/base/BackgroundWork.hpp"
#include "app/owner/LoginItem.hpp"
#include "foundation/Version.hpp"
#include "identity/RegistryDB.hpp"
#include "platform/Watchdog.hpp"
#include "support/Environment.hpp"
#include "support/Eventually.hpp"
#include "ShellFixture.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/PilotIDModel.hpp"
#include "app/models/RegistrySharingModel.hpp"
#include "app/models/SettingsModel.hpp"
#include "app/models/SheetsModel.hpp"

namespace ferrow {
namespace {

using test::ShellFixture;
namespace fs = std::filesystem;

// Passing an error_code makes a missing folder give an empty list instead of an exception.
// Directory order is unspecified, so a caller may index the result only once it knows that there
// is one entry.
std::vector<fs::path> backups(const ShellFixture& f) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(f.model.paths().support / "registry-backups", ec))
        out.push_back(e.path());
    return out;
}

// Three calls in a row: a first backup, a repeat that must do nothing, and one with another
// version's key in which a copy fails. The third needs the key from the first to be replaced, or
// it would be skipped like the second.
TEST(AppModelRegistry, TheBackupIsMadeOncePerVersionAndSaysBackedUpOnlyWhenEveryCopyIsThere) {
    ShellFixture f;
    f.temp.file("no-system-registry.zsh", "typeset -A FLEET\n");
    f.model.registry().backUpOnce();
    auto made = backups(f);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made[0].filename().string().starts_with(appVersion() + "-"));
    EXPECT_TRUE(fs::exists(made[0] / "no-system-registry.zsh"));
    EXPECT_FALSE(fs::exists(made[0] / "fleet-registry-overlay.zsh"));  // there was none
    EXPECT_EQ(ShellFixture::untimed(f.lastLog()), "Registry copies backed up to " + made[0].string() + ".");
    // This key decides whether a later call does anything: the repeat below finds it equal to
    // appVersion() and stays silent, while "16.10.0" starts a new backup.
    EXPECT_EQ(f.prefs().getString("registry_backup_for"), appVersion());

    // The log is counted as well as the folders, because a repeat that copied nothing but still
    // wrote a line would otherwise pass.
    const std::size_t lines = f.model.log().size();
    f.model.registry().backUpOnce();
    EXPECT_EQ(backups(f).size(), 1u);
    EXPECT_EQ(f.model.log().size(), lines);

    // Another version's key: a new backup. A copy that fails is a "fail"
    // line, never "backed up".
    f.setPrefs({{"registry_backup_for", "16.10.0"}});
    // A folder cannot be copied as a registry file, which forces the failure. The fail line names
    // the source by its last path part.
    f.model.registry().useSystemFile(f.temp.folder("a-folder-not-a-file"));
    f.model.registry().backUpOnce();
    EXPECT_EQ(f.model.log().back().tag, "fail");
    EXPECT_TRUE(ShellFixture::untimed(f.lastLog()).starts_with("Registry backup failed — a-folder-not-a-file: "));
    // Searches the whole log, since a look at the last line alone would miss a false "backed up"
    // written just before the failure.
    EXPECT_EQ(std::count_if(f.model.log().begin(), f.model.log().end(),
                            [](const auto& l) { return l.text.find("backed up") != std::string::npos; }),
              1);  // the first backup's line only
    // The key moves on from "16.10.0" even though a copy failed, so the failure does not hold the
    // version back.
    EXPECT_EQ(f.prefs().getString("registry_backup_for"), appVersion());
}

TEST(AppModelRegistry, SyncNeedsSharingAndAFolderDestination) {
    ShellFixture f;
    f.model.registry().useDatabase(RegistryDB::inMemory());
    // Set to -1, which no callback here delivers, so that a 0 proves the callback ran.
    int got = -1;
    f.model.registry().sync([&](int n) { got = n; });
    // The queue has not been run yet, so the callback must have been called inside sync() itself.
    EXPECT_EQ(got, 0);  // sharing off: at once
    f.model.settings().setShareFleet(true);
    EXPECT_EQ(f.prefs().getBool("registry_share"), true);
    f.setPrefs({{"upload_method", "s3_aws"}, {"s3", JSONObject{{"bucket", "footage"}}}});
    // A bucket is configured, yet there is no share folder: only the local_folder method gives
    // one, and the next case shows that its path must not be empty either.
    EXPECT_FALSE(f.model.registry().shareFolder());
    f.setPrefs({{"upload_method", "local_folder"}, {"local_folder", ""}});
    EXPECT_FALSE(f.model.registry().shareFolder());

    const fs::path destination = f.temp.folder("destination");
    // setPrefs changes only the keys it is given: upload_method is still "local_folder" and
    // registry_share still true from the steps above.
    f.setPrefs({{"local_folder", destination.string()}});
    ASSERT_TRUE(f.model.registry().shareFolder());
    got = -1;
    f.model.registry().sync([&](int n) { got = n; });
    // The answer arrives through the queue, so the wait has to run the queue on each try;
    // otherwise got would stay at -1.
    EXPECT_TRUE(test::eventually([&] {
        f.queue.runReady();
        return got >= 0;
    }));
    // The early return with sharing off also gave 0, so this number alone does not prove a sync.
    // The folder checked next does.
    EXPECT_EQ(got, 0);
    EXPECT_TRUE(fs::exists(destination / ".ferrow-registry"));  // this machine's state was published
}

// Never current, so an install is always called for, and the install always fails with a fixed
// text that the test can look for in the log.
struct FakeWatchdog : WatchdogService {
    int installs = 0;
    bool isCurrent(std::stop_token) override { return false; }
    Result<void> install(std::stop_token) override {
        ++installs;
        return Error{0, "the watchdog timer could not be started: no bus"};
    }
    Result<void> remove(std::stop_token) override { return {}; }
};

// The same login item goes through three launches: without the wish to start at login, with it,
// and with a model that must leave the user's files alone.
TEST(AppModelRegistry, KeepAliveClearsTheMarkerBacksUpRepairsAndInstallsTheWatchdogWhenWanted) {
    ShellFixture f;
    FakeWatchdog watchdog;
    LoginItem::Setup setup;
    setup.home = f.temp.folder("home");
    setup.configHome = setup.home / ".config";
    setup.executable = "/opt/Ferrow/bin/ferrow";
    setup.watchdog = &watchdog;
    const LoginItem item(setup);
    ASSERT_TRUE(item.markUserQuit());

    f.model.keepAliveOnLaunch(item, "6.1", "161103");
    EXPECT_FALSE(fs::exists(Watchdog::quitFlagPath(setup.home)));
    EXPECT_EQ(f.prefs().getString("last_os_version"), "6.1");
    EXPECT_EQ(f.prefs().getString("last_app_build"), "161103");
    // Can be checked straight after the call because this setup has no background worker, so an
    // install would already have been counted.
    EXPECT_EQ(watchdog.installs, 0);  // start at login neither wanted nor on
    EXPECT_TRUE(f.prefs().contains("registry_backup_for"));

    f.setPrefs({{"start_at_login_wanted", true}});
    // Only the stored wish and the system version differ from the first launch. The wish alone is
    // enough for an install, although the login item itself was never turned on.
    f.model.keepAliveOnLaunch(item, "6.2", "161103");
    EXPECT_EQ(watchdog.installs, 1);
    EXPECT_EQ(ShellFixture::untimed(f.lastLog()), "Watchdog: the watchdog timer could not be started: no bus");
    EXPECT_EQ(f.model.log().back().tag, "fail");

    ShellFixture sandboxed;
    // The fixture's own model cannot serve here, as the second constructor argument has to be
    // true. The new model borrows the fixture's queue and paths.
    AppModel model(sandboxed.queue, true);
    model.usePaths(sandboxed.model.paths());
    // The first launch removed the marker, so it is set again; the check at the end then shows
    // that this launch left it alone.
    ASSERT_TRUE(item.markUserQuit());
    model.keepAliveOnLaunch(item, "6.1", "1");
    EXPECT_TRUE(fs::exists(Watchdog::quitFlagPath(setup.home)));
}

// A systemctl that answers only when the test lets it: it notes that it was
// asked, then waits for the release file (the launch must not).
struct SlowSystemctl {
    explicit SlowSystemctl(const test::TempFolder& temp) : asked(temp / "asked"), release(temp / "release") {
        program = temp / "bin/systemctl";
        fs::create_directories(program.parent_path());
        // Each call appends its arguments as one line to asked, then polls every 0.02 s until
        // release exists, and finally prints an error and exits with 1. Once release is there,
        // later calls no longer wait.
        test::writeExecutable(program, "#!/bin/sh\necho \"$*\" >> '" + asked.string() + "'\n"
                                       "while [ ! -e '" + release.string() + "' ]; do sleep 0.02; done\n"
                                       "echo 'Failed to connect to bus: No medium found'\nexit 1\n");
    }
    // A whole line is in: the shell creates the file before it writes it.
    bool wasAsked() const { return test::readFile(asked).ends_with("\n"); }
    fs::path program, asked, release;
};

// A login item that keeps everything below the test's home, driving the
// given watchdog through the given background worker.
LoginItem::Setup loginBelow(const fs::path& home, const fs::path& program, WatchdogService& watchdog,
                            BackgroundWork* work) {
    LoginItem::Setup setup;
    setup.home = home;
    setup.configHome = home / ".config";
    setup.executable = program;
    // Only the address is kept, here and for the worker, so both objects must outlive the use of
    // the login item.
    setup.watchdog = &watchdog;
    setup.background = work;
    return setup;
}

// A launch that wants to start at login, with the units and the script below
// the test's home only and a systemctl that waits for the test's release.
struct SlowSystemctlLaunch {
    // Both variables are unset because they would take precedence over the default folders below
    // home and lead the units out of the test's folder.
    SlowSystemctlLaunch() : scoped({{"XDG_CONFIG_HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}}) {
        f.setPrefs({{"start_at_login_wanted", true}});
    }
    LoginItem::Setup login(BackgroundWork* work) { return loginBelow(home, program, *watchdog, work); }

    // The order of these members matters: they are built from top to bottom. The variables must be
    // unset and home, program and systemctl ready before the watchdog is made from them.
    const test::ScopedVariables scoped;
    ShellFixture f;
    SlowSystemctl systemctl{f.temp};
    const fs::path home = f.temp.folder("home");
    const fs::path program = f.temp.file("opt/ferrow/ferrow", "");
    std::unique_ptr<WatchdogService> watchdog = WatchdogService::ofSystem(home, program, systemctl.program.string());
};

TEST(AppModelRegistry, TheLaunchDoesNotWaitForSystemctlAndHearsItsAnswerOnTheMainThread) {
    SlowSystemctlLaunch launch;
    ShellFixture& f = launch.f;
    const SlowSystemctl& systemctl = launch.systemctl;
    // Declared after launch and so destroyed before it, while the queue and the watchdog that its
    // job uses still exist.
    BackgroundWork work(f.queue, "test-work");
    const LoginItem item(launch.login(&work));

    f.model.keepAliveOnLaunch(item, "6.1", "1");
    // Back while systemctl still waits: the launch goes on.
    ASSERT_TRUE(test::eventually([&] { return systemctl.wasAsked(); }, 60));
    EXPECT_TRUE(work.busy());
    // Delivers whatever is already queued, so that an answer sent too early would show in the log
    // and fail the next check.
    f.queue.runReady();
    EXPECT_NE(ShellFixture::untimed(f.lastLog()).rfind("Watchdog:", 0), 0u) << "no answer yet";

    test::writeFile(systemctl.release, "");
    ASSERT_TRUE(test::eventually([&] {
        f.queue.runReady();
        return ShellFixture::untimed(f.lastLog()).starts_with("Watchdog: ");
    }, 60));
    EXPECT_EQ(ShellFixture::untimed(f.lastLog()),
              "Watchdog: systemctl --user is not available — the watchdog is written but not started: "
              "Failed to connect to bus: No medium found");
    EXPECT_EQ(f.model.log().back().tag, "fail");
}

TEST(AppModelRegistry, AWaitingSystemctlIsStoppedWhenItsOwnerGoesAndNothingIsDelivered) {
    SlowSystemctlLaunch launch;
    ShellFixture& f = launch.f;
    const SlowSystemctl& systemctl = launch.systemctl;
    // Held by pointer so that the test can destroy the worker while the rest of the launch lives
    // on.
    auto work = std::make_unique<BackgroundWork>(f.queue, "test-work");
    const LoginItem item(launch.login(work.get()));

    f.model.keepAliveOnLaunch(item, "6.1", "1");
    ASSERT_TRUE(test::eventually([&] { return systemctl.wasAsked(); }, 60));
    const std::size_t lines = f.model.log().size();
    work.reset();  // stops the waiting systemctl (it is never released) and returns
    // Run after the worker is gone, so that an answer queued while it was stopping would still be
    // delivered and change the line count.
    f.queue.runReady();
    EXPECT_EQ(f.model.log().size(), lines) << ShellFixture::untimed(f.lastLog());
    // Only the first call was made: the job ended with its child.
    EXPECT_EQ(test::readFile(systemctl.asked), "--user daemon-reload\n");
}

TEST(AppModelReoffer, ClearedAnswersAndTheirLines) {
    ShellFixture f;
    f.setPrefs({{"card_devices", JSONObject{{"K", "x"}}}, {"card_slowlink_never", JSONArray{JSONValue("K")}}});
    f.model.settings().reofferDeviceNames();
    EXPECT_FALSE(f.prefs().contains("card_devices"));
    EXPECT_EQ(ShellFixture::untimed(f.lastLog()),
              "Goggles unit answers cleared — Ferrow will ask which unit each Goggles card came from.");
    f.model.settings().reofferSlowLink();
    EXPECT_EQ(f.prefs().getObject("card_slowlink_never"), std::nullopt);
    EXPECT_EQ(ShellFixture::untimed(f.lastLog()),
              "Drone-link answers cleared — Ferrow will warn again about cards read through a drone.");

    // Missing counts as gone; a file that stays is a failure.
    for (int round = 0; round < 2; ++round) {
        // The first round leaves the file for the model to remove; the second takes it away
        // beforehand. Both must end with the same line and tag.
        f.temp.file("support/serial-skip-cache.json", "{}");
        if (round == 1) fs::remove(f.model.paths().support / "serial-skip-cache.json");
        f.model.settings().reofferSkippedSerials();
        EXPECT_FALSE(fs::exists(f.model.paths().support / "serial-skip-cache.json"));
        EXPECT_EQ(ShellFixture::untimed(f.lastLog()), "Skipped serials cleared — they will be offered again.");
        EXPECT_EQ(f.model.log().back().tag, "info");
    }
    f.temp.file("support/serial-skip-cache.json/inside", "a folder with content cannot be removed so");
    f.model.settings().reofferSkippedSerials();
    EXPECT_EQ(f.model.log().back().tag, "fail");
    EXPECT_TRUE(ShellFixture::untimed(f.lastLog()).starts_with("Skipped serials NOT cleared — "));
}

// The pilot is resolved first so that the drops can carry its ID. One measurement is made with
// sharing off and two with it on.
TEST(AppModelClock, MeasuredOffsetsAreStoredLoggedAndSharedAsDrops) {
    ShellFixture f;
    f.model.pilot().resolve(std::string("pilot-1"));
    f.setPrefs({{"clock_offsets", JSONObject{{"Other", JSONObject{{"offset_s", 3}}}}}});
    f.model.sheets().recordMeasuredClock("Avata 2 #1", -12, "DJI_0001.MP4");
    const std::string line = f.lastLog();
    EXPECT_TRUE(line.ends_with("] Clock measured with a slate: Avata 2 #1 is -12 s behind.")) << line;
    // In "[2024-05-06T07:08:09Z]" the bracket is at 0 and the 19 characters of date and time fill
    // 1 to 19, which puts the Z at 20.
    EXPECT_EQ(line.find("Z]"), 20u);  // the ISO UTC stamp in the brackets
    EXPECT_FALSE(fs::exists(f.model.paths().support / "registry-drops"));  // sharing off

    f.setPrefs({{"registry_share", true}});
    f.model.sheets().recordMeasuredClock("Other", 0, "b.mp4");
    f.model.sheets().recordMeasuredClock("Avata 2 #1", 4, "c.mp4");
    EXPECT_TRUE(f.lastLog().ends_with(" is +4 s ahead."));
    const auto offsets = f.prefs().getObject("clock_offsets");
    ASSERT_TRUE(offsets);
    // "Other" was there first and keeps its place when its 3 is overwritten with 0. "Avata 2 #1"
    // was added by the first measurement and replaced by the second, so it appears once.
    EXPECT_EQ(offsets->keys(), (std::vector<std::string>{"Other", "Avata 2 #1"}));
    const auto avata = offsets->getObject("Avata 2 #1");
    EXPECT_EQ(avata->getInt("offset_s"), 4);
    EXPECT_EQ(avata->getString("file"), "c.mp4");
    EXPECT_EQ(avata->getString("source"), "slate");

    std::vector<std::string> drops;
    for (const auto& e : fs::directory_iterator(f.model.paths().support / "registry-drops")) {
        drops.push_back(e.path().filename().string());
    }
    // Three measurements but two drops: the one of -12 s was made with sharing off, and turning
    // sharing on does not publish it afterwards.
    ASSERT_EQ(drops.size(), 2u);
    // Directory order is unspecified. Sorted by name, "Avata" comes before "Other", so drops[1] is
    // the record with offset 0.
    std::sort(drops.begin(), drops.end());
    // The spaces and the # of "Avata 2 #1" each become an underscore, hence the two in a row
    // before the 1.
    EXPECT_TRUE(drops[0].starts_with("clock-drop-Avata_2__1-")) << drops[0];
    std::ifstream in(f.model.paths().support / "registry-drops" / drops[1]);
    const auto record = parseJSONObject(std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getInt("offset_s"), 0);
    EXPECT_EQ(record->get("flags")->arrayValue()->size(), 0u);
    EXPECT_EQ(record->getString("pilot"), "pilot-1");
}

}  // namespace
}  // namespace ferrow
