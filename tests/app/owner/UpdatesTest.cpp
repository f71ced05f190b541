// Updates wait for an idle model (driven by a fake updater's calls), and the
// post-update check records the version and restores Start at Login.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/owner/LoginItem.hpp"
#include "app/owner/PostUpdateAlerts.hpp"
#include "app/owner/UpdateManager.hpp"
#include "foundation/Version.hpp"
#include "ShellFixture.hpp"
#include "app/base/DialogRequest.hpp"
#include "app/models/PrefsModel.hpp"
#include "engine/records/EngineEvent.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/SettingsModel.hpp"
#include "app/models/StatusModel.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::ShellFixture;
using E = AppController::Event;

// An idle model with an update manager whose notifications are collected as "title | body". The
// tests play the updater: they call the manager themselves and pass a callback that stands for the
// installation.
struct Updates : ShellFixture {
    std::vector<std::string> notes;
    UpdateManager updates{model, true, [this](const std::string& t, const std::string& b) { notes.push_back(t + " | " + b); }};
    // A card is started by both the engine's event and the controller's; the controller's
    // RunFinished alone is enough to make the model idle again.
    void run(const std::string& card) {
        model.handle(EngineEvent(EngineEvent::CardStart{card, 1}), card);
        model.handle(E(E::RunStarted{card}));
    }
    void finish(const std::string& card) { model.handle(E(E::RunFinished{card, RunOutcome::Success{}, {}})); }
};

TEST(UpdateManager, ADownloadedUpdateWaitsForTheLastRunAndOnlyTheNewestInstalls) {
    Updates f;
    f.run("A");
    f.run("B");
    std::vector<std::string> installed;
    // True means the relaunch is held back: the manager keeps the callback and calls it from a
    // later releaseIfIdle().
    EXPECT_TRUE(f.updates.postponeRelaunch("16.12.0", [&] { installed.push_back("16.12.0"); }));
    EXPECT_EQ(ShellFixture::untimed(f.lastLog()),
              "Update 16.12.0 is downloaded — waiting for the current offload to finish; Ferrow will then install it and "
              "restart by itself.");
    EXPECT_EQ(f.notes, std::vector<std::string>{"Update ready — waiting on the offload | Ferrow 16.12.0 will install "
                                                "and restart by itself when the current offload has finished."});
    // The second postponement replaces the first, so the 16.12.0 callback is dropped and must not
    // run when the cards are finished.
    EXPECT_TRUE(f.updates.postponeRelaunch("16.12.1", [&] { installed.push_back("16.12.1"); }));
    f.finish("A");
    f.updates.releaseIfIdle();
    EXPECT_TRUE(installed.empty());  // B still runs
    f.finish("B");
    f.updates.releaseIfIdle();
    EXPECT_EQ(installed, std::vector<std::string>{"16.12.1"});
    EXPECT_EQ(ShellFixture::untimed(f.lastLog()),
              "All cards are finished — installing the downloaded update and restarting Ferrow.");
    // The callback is used up by its first release; another call while idle must not install
    // again.
    f.updates.releaseIfIdle();
    EXPECT_EQ(installed.size(), 1u);  // at most once
}

TEST(UpdateManager, IdleUpdatesGoAheadAndAnOpenQuestionHoldsThemBack) {
    Updates f;
    // On an idle model the answer is false: there is nothing to wait for, and the caller carries
    // on with the relaunch itself.
    EXPECT_FALSE(f.updates.postponeRelaunch("16.12.0", [] {}));
    int installs = 0;
    // Unlike postponeRelaunch(), this returns true on an idle model too, and has already called
    // the callback by then.
    EXPECT_TRUE(f.updates.installOnQuit("16.12.0", [&] { ++installs; }));
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(ShellFixture::untimed(f.lastLog()), "Installing Ferrow 16.12.0 and restarting.");

    // The question runs on the virtual queue's clock, so its 180 s do not pass while the test
    // works.
    auto question = std::make_shared<DialogRequest>(question::AlreadyUploaded{"X", 1}, 180,
                                                     [&] { return f.queue.now(); });
    f.model.present(question);
    // No run is active here; the open question alone defers the installation. The return value is
    // true either way, so only the count tells: it stays 1 until the dismissal and the release
    // make it 2.
    EXPECT_TRUE(f.updates.installOnQuit("16.12.1", [&] { ++installs; }));
    EXPECT_EQ(installs, 1);
    f.model.dismiss(question);
    f.updates.releaseIfIdle();
    EXPECT_EQ(installs, 2);

    f.updates.found("16.13.0");
    EXPECT_EQ(ShellFixture::untimed(f.lastLog()), "Update available: Ferrow 16.13.0.");
    f.updates.checkFailed("The server could not be reached.");
    EXPECT_EQ(ShellFixture::untimed(f.lastLog()), "Update check: The server could not be reached.");
}

// A login item that lives wholly in the temporary folder, with a watchdog that is always current
// and never fails. `watchdog` and `setup` are declared before `login`, so they outlive the login
// item built from them.
struct PostUpdate : ShellFixture {
    std::vector<std::string> calls;
    struct Watchdog : WatchdogService {
        bool isCurrent(std::stop_token) override { return true; }
        Result<void> install(std::stop_token) override { return {}; }
        Result<void> remove(std::stop_token) override { return {}; }
    } watchdog;
    LoginItem::Setup setup;
    std::unique_ptr<LoginItem> login;
    std::vector<PostUpdateCheck::Issue> alerts;
    PostUpdate() {
        setup.home = temp.folder("home");
        // The autostart entry is written below this folder, so a test leaves the startup settings
        // of the user running it alone.
        setup.configHome = setup.home / ".config";
        setup.executable = "/opt/Ferrow/bin/ferrow";
        setup.watchdog = &watchdog;
        login = std::make_unique<LoginItem>(setup);
    }
    PostUpdateAlerts::Services services() {
        // No destination probe is set here; a test that needs one assigns probeDestination on the
        // returned services.
        return {login.get(), [this](PostUpdateCheck::Issue i) { alerts.push_back(i); }, {}};
    }
};

TEST(PostUpdateAlerts, TheCheckWaitsForIdleRecordsTheVersionAndTurnsStartAtLoginBackOn) {
    PostUpdate f;
    // An older recorded version makes this launch count as an update, and the wanted flag without
    // an autostart entry is the state to be repaired.
    f.setPrefs({{"last_run_version", "16.10.0"}, {"start_at_login_wanted", true}});
    f.model.status().runStarted("CARD");
    PostUpdateAlerts::run(f.model, f.services(), false);
    f.queue.advance(6.1);
    EXPECT_EQ(f.prefs().getString("last_run_version"), "16.10.0");  // busy: not yet
    // The check put off by the busy model is not lost: once the run ends, moving the clock on is
    // enough for it to take place.
    f.model.status().runFinished("CARD");
    f.queue.advance(60);
    EXPECT_EQ(f.prefs().getString("last_run_version"), appVersion());
    EXPECT_EQ(ShellFixture::untimed(f.lastLog()), "Start at Login was off after the update — turned it back on (enabled).");
    EXPECT_TRUE(f.login->enabled());
    EXPECT_TRUE(f.alerts.empty());

    // An entry found on while not recorded as wanted is recorded.
    PostUpdate g;
    // Switching the login item directly bypasses the Settings model, so the wanted flag is still
    // unset when the check finds the entry on.
    ASSERT_EQ(g.login->set(true), std::nullopt);
    PostUpdateAlerts::check(g.model, g.services());
    EXPECT_EQ(g.prefs().getBool("start_at_login_wanted"), true);
    EXPECT_TRUE(g.model.log().empty());

    // Sandboxed and demo runs check nothing.
    PostUpdate h;
    // The last argument marks the sandboxed or demo run; 100 s is longer than the wait that
    // sufficed above, so the missing version shows that no check was merely late.
    PostUpdateAlerts::run(h.model, h.services(), true);
    h.queue.advance(100);
    EXPECT_FALSE(h.prefs().contains("last_run_version"));
}

// Start at Login turned off by the pilot stays off at the next launches,
// whether it was the Settings switch or the desktop's startup settings.
TEST(PostUpdateAlerts, StartAtLoginTurnedOffByThePilotStaysOff) {
    for (const bool desktop : {false, true}) {
        SCOPED_TRACE(desktop ? "the desktop's startup settings" : "the Settings switch");
        PostUpdate f;
        f.model.settings().connectSystem({.setLoginItem = [&](bool on) { return f.login->set(on); },
                                 .loginItemStatus = [&] { return f.login->statusText(); }});
        f.model.settings().setStartAtLogin(true);
        ASSERT_TRUE(f.login->enabled());
        EXPECT_EQ(f.prefs().getBool("start_at_login_wanted"), true);
        if (desktop) {
            // Hidden=true is how a desktop disables an autostart entry without deleting it.
            // Appending keeps the rest of the file, and the temporary stream closes at the end of
            // the statement, so the line is on disk before the check reads it.
            std::ofstream(LoginItem::autostartFile(f.setup.configHome), std::ios::app) << "Hidden=true\n";
        } else {
            f.model.settings().setStartAtLogin(false);
            EXPECT_FALSE(fs::exists(LoginItem::autostartFile(f.setup.configHome)));
            EXPECT_EQ(ShellFixture::untimed(f.lastLog()), "Start at Login is off.");
        }
        // No version is recorded before the first check and the current one before the second, so
        // neither counts as an update. An entry found off is then taken as the pilot's choice: the
        // wanted flag goes to false instead of the entry being restored.
        for (int launch = 0; launch < 2; ++launch) PostUpdateAlerts::check(f.model, f.services());
        EXPECT_FALSE(f.login->enabled());
        EXPECT_EQ(f.prefs().getBool("start_at_login_wanted"), false);
        // Turning the login item on logs one line and the Settings switch logs a second for off;
        // the desktop's change logs nothing, hence 1 and 2.
        EXPECT_EQ(f.model.log().size(), desktop ? 1u : 2u) << "no turned-back-on line";
    }
}

TEST(PostUpdateAlerts, AnUnreachableDestinationAfterAnUpdateRaisesTheLocalNetworkAlert) {
    PostUpdate f;
    // The older version makes this an update, which is what allows the probe to run at all.
    f.setPrefs({{"last_run_version", "16.10.0"}});
    auto services = f.services();
    services.probeDestination = [] { return std::optional<int>(PostUpdateCheck::hostUnreachableErrno); };
    PostUpdateAlerts::check(f.model, services);
    EXPECT_EQ(f.alerts, std::vector<PostUpdateCheck::Issue>{PostUpdateCheck::Issue::localNetworkBlocked});
    EXPECT_EQ(f.model.log().back().tag, "fail");

    // The first launch after installing is no update: no probe, no alert.
    PostUpdate g;
    int probes = 0;
    auto first = g.services();
    first.probeDestination = [&] {
        ++probes;
        return std::optional<int>(PostUpdateCheck::hostUnreachableErrno);
    };
    PostUpdateAlerts::check(g.model, first);
    EXPECT_EQ(probes, 0);
    EXPECT_TRUE(g.alerts.empty());
    // The version is recorded even though nothing was checked, so a later launch has something to
    // compare with.
    EXPECT_EQ(g.prefs().getString("last_run_version"), appVersion());
}

}  // namespace
}  // namespace ferrow
