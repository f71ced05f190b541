#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ProcessRunner.hpp"
#include "foundation/Watchdog.hpp"
#include "platform/SystemdWatchdog.hpp"
#include "support/Environment.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using namespace ferrow::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Reads the "Environment=" values of a unit text back, undoing its quoting.
std::map<std::string, std::string> unitEnvironment(const std::string& unit) {
    std::map<std::string, std::string> env;
    std::size_t at = 0;
    while ((at = unit.find("Environment=\"", at)) != std::string::npos) {
        // Steps over the 13 characters of the search text, so the scan starts inside the quotes.
        at += 13;
        std::string value;
        for (; at < unit.size() && unit[at] != '"'; ++at) {
            // A backslash or a percent sign is skipped and the character after it is taken as it
            // is, even a quote: 100%% gives 100%, and an escaped quote does not end the value.
            if (unit[at] == '\\') ++at;
            else if (unit[at] == '%') ++at;  // "%%"
            value += unit[at];
        }
        const auto eq = value.find('=');
        env[value.substr(0, eq)] = value.substr(eq + 1);
    }
    return env;
}

class SystemdWatchdogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Logs one line per call and then fails with the bus message if the file no-bus exists, so
        // a test switches the failure on by creating that file.
        writeExecutable(systemctl, "#!/bin/sh\necho \"$@\" >> \"" + (tmp / "calls").string() + "\"\n" +
                                      "[ -e \"" + (tmp / "no-bus").string() + "\" ] && "
                                      "{ echo 'Failed to connect to bus: No medium found' >&2; exit 1; }\nexit 0\n");
        writeExecutable(appExecutable, "#!/bin/sh\necho \"$$\" > \"" + started.string() + "\"\n");
    }
    std::vector<std::string> calls() {
        if (!fs::exists(tmp / "calls")) return {};
        std::vector<std::string> lines;
        std::string text = readFile(tmp / "calls"), line;
        for (char c : text) {
            if (c == '\n') lines.push_back(std::exchange(line, {}));
            else line += c;
        }
        return lines;
    }

    // Declared first because the paths below are built from it, and members are initialised in
    // order.
    TempFolder tmp;
    // The space and percent sign here, and the dollar sign and quotes in appExecutable, have a
    // meaning in unit files or shells and have to survive the quoting.
    fs::path home = tmp / "home 100%";
    fs::path systemctl = tmp / "systemctl";
    fs::path appExecutable = tmp / "opt/Ferrow $HOME \"x\"/FerrowApp";
    fs::path started = tmp / "started";
};

TEST_F(SystemdWatchdogTest, InstallWritesScriptLauncherAndUnitsThenStartsTheTimer) {
    EXPECT_TRUE(SystemdWatchdog::needsInstall(home, appExecutable));
    const auto result = SystemdWatchdog::install(home, appExecutable, systemctl.string());
    EXPECT_TRUE(result.ok) << result.message;
    // The reload comes before the timer is started, so that systemd knows the new unit files.
    EXPECT_EQ(calls(), (std::vector<std::string>{"--user daemon-reload",
                                                 "--user enable --now com.brantwell.ferrow.watchdog.timer"}));
    EXPECT_EQ(readFile(Watchdog::scriptURL(home)), Watchdog::script());
    EXPECT_TRUE(fs::status(Watchdog::scriptURL(home)).permissions() == (fs::perms::owner_all | fs::perms::group_read |
                                                                        fs::perms::group_exec | fs::perms::others_read |
                                                                        fs::perms::others_exec));
    const fs::path units = home / ".config/systemd/user";
    const std::string timer = readFile(units / "com.brantwell.ferrow.watchdog.timer");
    EXPECT_NE(timer.find("OnUnitActiveSec=60s\n"), std::string::npos);
    EXPECT_NE(timer.find("Unit=com.brantwell.ferrow.watchdog.service\n"), std::string::npos);
    EXPECT_NE(timer.find("WantedBy=timers.target\n"), std::string::npos);
    const std::string service = readFile(units / "com.brantwell.ferrow.watchdog.service");
    // The percent sign of the home folder is doubled, as systemd reads a single one as the start
    // of a specifier.
    EXPECT_NE(service.find("ExecStart=/bin/zsh \"" + tmp.path().string() +
                           "/home 100%%/Library/Application Support/Ferrow/watchdog.sh\"\n"),
              std::string::npos)
        << service;
    const auto env = unitEnvironment(service);
    EXPECT_EQ(env.at("FR_WD_APP"), appExecutable.parent_path().string());
    EXPECT_EQ(env.at("FR_WD_OPEN"), SystemdWatchdog::launcherURL(home).string());
    EXPECT_FALSE(SystemdWatchdog::needsInstall(home, appExecutable));
    // The installed files name another application path, so a new install is due.
    EXPECT_TRUE(SystemdWatchdog::needsInstall(home, tmp / "elsewhere/FerrowApp"));
}

TEST_F(SystemdWatchdogTest, ServiceEnvironmentRelaunchesTheApplicationThroughTheScript) {
    ASSERT_TRUE(SystemdWatchdog::install(home, appExecutable, systemctl.string()).ok);
    auto env = unitEnvironment(readFile(home / ".config/systemd/user/com.brantwell.ferrow.watchdog.service"));
    env["HOME"] = home.string();
    env["PATH"] = "/usr/bin:/bin";
    env["FR_WD_PGREP"] = "/bin/false";  // not running
    const ProcessResult r = ProcessRunner::run("/bin/zsh", {Watchdog::scriptURL(home).string()}, 10,
                                               withEnvironment(env));
    EXPECT_EQ(r.status, 0) << r.stderrText;
    // The launcher can return before the application has run, so this polls up to 250 times at 20
    // ms, or about 5 s.
    for (int i = 0; i < 250 && !fs::exists(started); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(fs::exists(started)) << "the launcher did not start the application";

    // After a quit, the same service leaves it closed.
    fs::remove(started);
    ASSERT_TRUE(Watchdog::writeQuitMarker(home));
    EXPECT_EQ(ProcessRunner::run("/bin/zsh", {Watchdog::scriptURL(home).string()}, 10, withEnvironment(env)).status, 0);
    // A relaunch would come with a delay, so its absence shows only after a pause.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(started));
}

TEST_F(SystemdWatchdogTest, WithoutAUserBusTheInstallSaysSoAndKeepsTheFiles) {
    writeFile(tmp / "no-bus", "");
    const auto result = SystemdWatchdog::install(home, appExecutable, systemctl.string());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message,
              "systemctl --user is not available — the watchdog is written but not started: "
              "Failed to connect to bus: No medium found");
    // The files are complete on disk even though systemctl failed, so no second install is asked
    // for.
    EXPECT_FALSE(SystemdWatchdog::needsInstall(home, appExecutable));
}

TEST_F(SystemdWatchdogTest, RemoveStopsTheTimerAndDeletesEveryFile) {
    ASSERT_TRUE(SystemdWatchdog::install(home, appExecutable, systemctl.string()).ok);
    // Clears the calls made by the install, leaving those of remove() alone in the log.
    fs::remove(tmp / "calls");
    const auto result = SystemdWatchdog::remove(home, systemctl.string());
    EXPECT_TRUE(result.ok) << result.message;
    EXPECT_EQ(calls(), (std::vector<std::string>{"--user disable --now com.brantwell.ferrow.watchdog.timer",
                                                 "--user daemon-reload"}));
    EXPECT_FALSE(fs::exists(Watchdog::scriptURL(home)));
    EXPECT_FALSE(fs::exists(SystemdWatchdog::launcherURL(home)));
    EXPECT_TRUE(fs::is_empty(home / ".config/systemd/user"));
}

TEST_F(SystemdWatchdogTest, PathWithALineBreakIsRefused) {
    // Written into a unit, the text after the line break would stand as a directive of its own, so
    // install() has to refuse before it writes the service or calls systemctl.
    const auto result = SystemdWatchdog::install(home, tmp / "bad\nExecStartPre=/bin/evil/FerrowApp", systemctl.string());
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(fs::exists(home / ".config/systemd/user/com.brantwell.ferrow.watchdog.service"));
    EXPECT_TRUE(calls().empty());
}

TEST(SystemdWatchdogHealth, UnitIsBrokenWhenNotLoadedOrFailed) {
    // Broken means that the unit is not loaded or that its result is not success. Empty text
    // counts as not broken, and a carriage return before the line end is ignored.
    const std::vector<std::pair<std::string, bool>> cases{
        {"LoadState=loaded\nResult=success\n", false},
        {"LoadState=not-found\nResult=success\n", true},
        {"LoadState=loaded\nResult=exit-code\nExecMainStatus=203\n", true},
        {"LoadState=loaded\r\nResult=success\r\n", false},
        {"", false},
    };
    for (const auto& [text, broken] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(SystemdWatchdog::unitIsBroken(text), broken);
    }
}

}  // namespace
