// Start at login as an XDG autostart entry, the watchdog through its service
// (a recording fake; the systemd one where a user bus exists), the quit
// marker and the repair of a stale entry.

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/owner/LoginItem.hpp"
#include "foundation/ProcessRunner.hpp"
#include "platform/Watchdog.hpp"
#include "support/Requirement.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

struct LoginWatchdog : WatchdogService {
    std::vector<std::string> calls;
    bool current = false;
    Result<void> answer;
    Result<void> removeAnswer;
    bool isCurrent(std::stop_token) override {
        calls.push_back("isCurrent");
        return current;
    }
    Result<void> install(std::stop_token) override {
        calls.push_back("install");
        return answer;
    }
    Result<void> remove(std::stop_token) override {
        calls.push_back("remove");
        return removeAnswer;
    }
};

std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct LoginFixture {
    test::TempFolder temp;
    LoginWatchdog watchdog;
    LoginItem::Setup setup;
    LoginFixture() {
        setup.home = temp.folder("home");
        setup.configHome = temp.folder("home/.config");
        setup.executable = "/opt/Ferrow/bin/ferrow";
        setup.watchdog = &watchdog;
    }
    fs::path entry() const { return LoginItem::autostartFile(setup.configHome); }
};

TEST(LoginItem, TheAutostartEntryIsWrittenAndRemovedAndTheWatchdogFollows) {
    LoginFixture f;
    const LoginItem item(f.setup);
    EXPECT_EQ(item.statusText(), "off");
    EXPECT_EQ(item.set(true), std::nullopt);
    EXPECT_EQ(f.entry(), f.setup.home / ".config/autostart/com.brantwell.ferrow.desktop");
    const std::string text = read(f.entry());
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\nName=Ferrow\n"));
    EXPECT_NE(text.find("\nExec=\"/opt/Ferrow/bin/ferrow\"\n"), std::string::npos);
    // The desktop shows the application's icon, and starts nothing once the
    // program is gone.
    EXPECT_NE(text.find("\nTryExec=/opt/Ferrow/bin/ferrow\n"), std::string::npos);
    EXPECT_NE(text.find("\nIcon=ferrow\n"), std::string::npos);
    EXPECT_EQ(item.statusText(), "enabled");
    EXPECT_EQ(f.watchdog.calls, (std::vector<std::string>{"isCurrent", "install"}));

    f.watchdog.calls.clear();
    EXPECT_EQ(item.set(false), std::nullopt);
    EXPECT_FALSE(fs::exists(f.entry()));
    EXPECT_EQ(item.statusText(), "off");
    EXPECT_EQ(f.watchdog.calls, std::vector<std::string>{"remove"});

    // A watchdog that cannot be removed is answered to the caller.
    f.watchdog.removeAnswer = Error{0, "the watchdog timer could not be stopped: no bus"};
    std::optional<std::string> removal;
    EXPECT_EQ(item.set(false, [&](std::optional<std::string> problem) { removal = std::move(problem); }),
              std::nullopt);
    EXPECT_EQ(removal, "Watchdog: the watchdog timer could not be stopped: no bus");

    // An entry the desktop's startup settings switched off counts as off.
    std::ofstream(f.entry()) << LoginItem::desktopEntry(f.setup.executable) << "Hidden=true\n";
    EXPECT_EQ(item.statusText(), "off");
}

// A sandboxed run has no login item: switching Start at Login either way
// leaves the user's own entry (or its absence) as it was, and the watchdog
// alone.
TEST(LoginItem, ASandboxedRunNeitherWritesNorRemovesTheUsersEntry) {
    for (const bool present : {false, true}) {
        for (const bool on : {true, false}) {
            SCOPED_TRACE(std::string(present ? "an entry is there" : "no entry") + ", switched " + (on ? "on" : "off"));
            LoginFixture f;
            const std::string own = LoginItem::desktopEntry("/usr/bin/ferrow");
            if (present) {
                fs::create_directories(f.entry().parent_path());
                std::ofstream(f.entry()) << own;
            }
            f.setup.sandboxed = true;
            const LoginItem item(f.setup);
            std::optional<std::optional<std::string>> watchdogAnswer;
            EXPECT_EQ(item.set(on, [&](std::optional<std::string> problem) { watchdogAnswer = problem; }), std::nullopt);
            EXPECT_EQ(fs::exists(f.entry()), present);
            if (present) {
                EXPECT_EQ(read(f.entry()), own);
            }
            EXPECT_TRUE(f.watchdog.calls.empty());
            ASSERT_TRUE(watchdogAnswer.has_value()) << "the caller hears back";
            EXPECT_EQ(*watchdogAnswer, std::nullopt);
            EXPECT_FALSE(item.enabled());
            EXPECT_FALSE(item.switchedOffByDesktop());
            EXPECT_EQ(item.statusText(), "unavailable (a sandboxed run has no login item)");
            EXPECT_EQ(item.selfHeal(true), std::nullopt);
            EXPECT_EQ(fs::exists(f.entry()), present);
        }
    }
}

// Earlier versions named the entry "ferrow.desktop": it still counts as the
// login item, and is replaced by the one named after the application id, so
// that the desktop never starts two copies.
TEST(LoginItem, AnEarlierVersionsEntryIsTakenOverUnderTheApplicationId) {
    LoginFixture f;
    const fs::path former = f.setup.configHome / "autostart/ferrow.desktop";
    fs::create_directories(former.parent_path());
    std::ofstream(former) << LoginItem::desktopEntry(f.setup.executable);
    const LoginItem item(f.setup);
    EXPECT_TRUE(item.enabled());
    EXPECT_EQ(item.selfHeal(false),
              "Start at Login: the entry was written by an older version \u2014 re-registered it (enabled).");
    EXPECT_FALSE(fs::exists(former));
    EXPECT_EQ(read(f.entry()), LoginItem::desktopEntry(f.setup.executable));
    EXPECT_EQ(item.selfHeal(false), std::nullopt);

    // Switched off: neither name is left.
    std::ofstream(former) << LoginItem::desktopEntry(f.setup.executable);
    EXPECT_EQ(item.set(false), std::nullopt);
    EXPECT_FALSE(fs::exists(former));
    EXPECT_FALSE(fs::exists(f.entry()));
    EXPECT_FALSE(item.enabled());

    // One the desktop switched off under the earlier name is still off.
    std::ofstream(former) << LoginItem::desktopEntry(f.setup.executable) << "Hidden=true\n";
    EXPECT_FALSE(item.enabled());
    EXPECT_TRUE(item.switchedOffByDesktop());
}

TEST(LoginItem, AnEntryThatCannotBeWrittenStillInstallsTheWatchdog) {
    LoginFixture f;
    std::ofstream(f.setup.configHome / "autostart") << "a file where the folder goes";
    const LoginItem item(f.setup);
    const auto error = item.set(true);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("autostart"), std::string::npos) << *error;
    EXPECT_EQ(f.watchdog.calls, (std::vector<std::string>{"isCurrent", "install"}));
}

TEST(LoginItem, ExecQuotesWhatTheEntryRulesReserve) {
    EXPECT_NE(LoginItem::desktopEntry("/opt/My Apps/fer\"row$HOME%u`x`\\b")
                  .find("\nExec=\"/opt/My Apps/fer\\\\\"row\\\\$HOME%%u\\\\`x\\\\`\\\\\\\\b\"\n"),
              std::string::npos);
    EXPECT_NE(LoginItem::desktopEntry("/opt/My Apps/fer\"row$HOME%u`x`\\b")
                  .find("\nTryExec=/opt/My Apps/fer\"row$HOME%u`x`\\\\b\n"),
              std::string::npos);
    EXPECT_EQ(LoginItem::desktopEntry("/opt/bad\nExec=/bin/evil"), "");
    EXPECT_EQ(LoginItem::desktopEntry(""), "");
}

TEST(LoginItem, WatchdogInstallIsSkippedWhenCurrentAndReportsFailures) {
    LoginFixture f;
    f.watchdog.current = true;
    EXPECT_EQ(LoginItem(f.setup).installWatchdog(), std::nullopt);
    EXPECT_EQ(f.watchdog.calls, std::vector<std::string>{"isCurrent"});

    f.watchdog.current = false;
    f.watchdog.answer = Error{0, "systemctl --user is not available — the watchdog is written but not started: no bus"};
    EXPECT_EQ(LoginItem(f.setup).installWatchdog(),
              "Watchdog: systemctl --user is not available — the watchdog is written but not started: no bus");

    f.watchdog.calls.clear();
    f.setup.sandboxed = true;
    EXPECT_EQ(LoginItem(f.setup).installWatchdog(), std::nullopt);
    EXPECT_EQ(LoginItem(f.setup).removeWatchdog(), std::nullopt);
    EXPECT_TRUE(f.watchdog.calls.empty());
}

TEST(LoginItem, QuitMarkerIsRenewedOnEachQuitAndClearedAtLaunch) {
    LoginFixture f;
    const fs::path marker = Watchdog::quitFlagPath(f.setup.home);
    LoginItem sandboxed([&] {
        auto s = f.setup;
        s.sandboxed = true;
        return s;
    }());
    ASSERT_TRUE(sandboxed.markUserQuit());
    EXPECT_FALSE(fs::exists(marker));

    const LoginItem item(f.setup);
    ASSERT_TRUE(item.markUserQuit());
    ASSERT_TRUE(fs::exists(marker));
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(13);
    fs::last_write_time(marker, old);
    ASSERT_TRUE(item.markUserQuit());
    EXPECT_GT(fs::last_write_time(marker), old + std::chrono::hours(12));
    item.clearUserQuit();
    EXPECT_FALSE(fs::exists(marker));
    item.clearUserQuit();  // none there: nothing to do
}

TEST(LoginItem, AQuitMarkerThatCannotBeWrittenIsAFailureWithItsReason) {
    LoginFixture f;
    const fs::path marker = Watchdog::quitFlagPath(f.setup.home);
    // A file where the marker's folder should be.
    fs::create_directories(marker.parent_path().parent_path());
    test::writeFile(marker.parent_path(), "not a folder");
    const Result<void> marked = LoginItem(f.setup).markUserQuit();
    ASSERT_FALSE(marked.ok());
    EXPECT_EQ(marked.error().code, ENOTDIR);
    EXPECT_NE(marked.error().message.find(marker.string()), std::string::npos) << marked.error().message;
}

TEST(LoginItem, SelfHealRewritesAStaleEntryOnly) {
    LoginFixture f;
    const LoginItem item(f.setup);
    EXPECT_EQ(item.selfHeal(true), std::nullopt);  // not enabled: nothing to heal
    ASSERT_EQ(item.set(true), std::nullopt);
    EXPECT_EQ(item.selfHeal(false), std::nullopt);
    EXPECT_EQ(item.selfHeal(true), "Start at Login: the system or the app was updated — re-registered it (enabled).");

    auto moved = f.setup;
    moved.executable = "/usr/local/bin/ferrow";
    EXPECT_EQ(LoginItem(moved).selfHeal(false),
              "Start at Login: the entry started another copy of the app — re-registered it (enabled).");
    EXPECT_NE(read(f.entry()).find("Exec=\"/usr/local/bin/ferrow\""), std::string::npos);

    // An entry of an earlier version (no icon, no TryExec) for the same program.
    std::ofstream(f.entry()) << "[Desktop Entry]\nType=Application\nName=Ferrow\nExec=\"/usr/local/bin/ferrow\"\n";
    EXPECT_EQ(LoginItem(moved).selfHeal(false),
              "Start at Login: the entry was written by an older version — re-registered it (enabled).");
    EXPECT_EQ(read(f.entry()), LoginItem::desktopEntry("/usr/local/bin/ferrow"));
}

// The entry points at the program that runs: after a package update the
// kernel marks the replaced file "(deleted)", and the path is the new one.
TEST(LoginItem, TheProgramIsThePathOfTheRunningFileLessTheDeletedMark) {
    EXPECT_EQ(LoginItem::programFromLink("/usr/bin/ferrow"), "/usr/bin/ferrow");
    EXPECT_EQ(LoginItem::programFromLink("/usr/bin/ferrow (deleted)"), "/usr/bin/ferrow");
    EXPECT_EQ(LoginItem::programFromLink("/home/p/src/ferrow/build/run/src/app/ferrow"),
              "/home/p/src/ferrow/build/run/src/app/ferrow");
    EXPECT_EQ(LoginItem::programFromLink(""), "");
    // This test's own program, as the login item of a process reads it.
    EXPECT_EQ(LoginItem::forProcess(nullptr).executable, fs::read_symlink("/proc/self/exe"));
}

// desktop-file-validate accepts the entry, also for a path that needs quoting.
TEST(LoginItem, TheEntryIsAValidDesktopEntry) {
    const char* validate = "/usr/bin/desktop-file-validate";
    if (!fs::exists(validate)) SKIP_OUTSIDE_CI() << "desktop-file-validate is not installed (desktop-file-utils)";
    test::TempFolder temp;
    for (const std::string program : {"/usr/bin/ferrow", "/opt/My Apps/fer\"row$HOME%u`x`\\b"}) {
        SCOPED_TRACE(program);
        const fs::path entry = temp / "ferrow.desktop";
        std::ofstream(entry) << LoginItem::desktopEntry(program);
        const ProcessResult r = ProcessRunner::run(validate, {entry.string()}, 30);
        EXPECT_EQ(r.status, 0) << r.stdoutText << r.stderrText;
        EXPECT_EQ(r.stdoutText + r.stderrText, "");
    }
}

}  // namespace
}  // namespace ferrow
