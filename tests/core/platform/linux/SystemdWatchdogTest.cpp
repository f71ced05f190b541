#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ProcessRunner.hpp"
#include "platform/Watchdog.hpp"
#include "platform/linux/SystemdWatchdog.hpp"
#include "platform/linux/SystemdWatchdogService.hpp"
#include "support/Eventually.hpp"
#include "support/Environment.hpp"
#include "support/Requirement.hpp"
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
        at += 13;
        std::string value;
        for (; at < unit.size() && unit[at] != '"'; ++at) {
            if (unit[at] == '\\') ++at;
            else if (unit[at] == '%') ++at;  // "%%"
            value += unit[at];
        }
        const auto eq = value.find('=');
        env[value.substr(0, eq)] = value.substr(eq + 1);
    }
    return env;
}

// A Wayland compositor's listening socket, all a session's display needs
// to be for the watchdog script.
class CompositorSocket {
public:
    explicit CompositorSocket(const fs::path& path) {
        fs::create_directories(path.parent_path());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string text = path.string();
        if (fd_ >= 0 && text.size() < sizeof address.sun_path) {
            text.copy(address.sun_path, text.size());
            (void)::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            (void)::listen(fd_, 1);
        }
    }
    ~CompositorSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    CompositorSocket(const CompositorSocket&) = delete;
    CompositorSocket& operator=(const CompositorSocket&) = delete;

private:
    int fd_ = -1;
};

class SystemdWatchdogTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeExecutable(systemctl, "#!/bin/sh\necho \"$@\" >> \"" + (tmp / "calls").string() + "\"\n" +
                                      "[ -e \"" + (tmp / "no-bus").string() + "\" ] && "
                                      "{ echo 'Failed to connect to bus: No medium found' >&2; exit 1; }\nexit 0\n");
        // The application answers the watchdog's question about the display
        // as the file `display-gone` says, and records its start otherwise.
        writeExecutable(appExecutable, "#!/bin/sh\nif [ \"$1\" = --check-session ]; then\n"
                                       "  [ -e \"" + (tmp / "display-gone").string() + "\" ] || exit 0\n"
                                       "  echo 'Ferrow needs a graphical session \u2014 no display answers' >&2; exit 1\nfi\n"
                                       "echo \"$$\" > \"" + started.string() + "\"\n");
        // systemd-run as the launcher calls it: its arguments recorded, then
        // the command after "--" run in its place, as --scope does.
        writeExecutable(systemdRun, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (tmp / "systemd-run args").string() +
                                        "\"\nwhile [ \"$1\" != -- ]; do shift; done\nshift\nexec \"$@\"\n");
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

    // The service's environment as systemd gives it to the script, in a
    // graphical session (a Wayland display), with this test's systemctl.
    std::map<std::string, std::string> serviceEnvironment() {
        auto env = unitEnvironment(readFile(SystemdWatchdog::unitFolder(home) / SystemdWatchdog::serviceName()));
        env["HOME"] = home.string();
        env["PATH"] = "/usr/bin:/bin";
        env["XDG_RUNTIME_DIR"] = (tmp / "run").string();
        env["WAYLAND_DISPLAY"] = "wayland-0";
        env["FR_WD_SYSTEMCTL"] = systemctl.string();
        env["FR_WD_SYSTEMD_RUN"] = systemdRun.string();
        return env;
    }

    TempFolder tmp;
    CompositorSocket compositor{tmp / "run/wayland-0"};
    fs::path home = tmp / "home 100%";
    fs::path systemctl = tmp / "systemctl";
    fs::path systemdRun = tmp / "systemd-run";
    fs::path appExecutable = tmp / "opt/Ferrow $HOME \"x\"/ferrow";
    fs::path started = tmp / "started";
};

TEST_F(SystemdWatchdogTest, InstallWritesScriptLauncherAndUnitsThenStartsTheTimer) {
    EXPECT_TRUE(SystemdWatchdog::needsInstall(home, appExecutable));
    const auto result = SystemdWatchdog::install(home, appExecutable, systemctl.string());
    EXPECT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(calls(), (std::vector<std::string>{"--user daemon-reload",
                                                 "--user enable --now com.brantwell.ferrow.watchdog.timer"}));
    EXPECT_EQ(readFile(Watchdog::scriptPath(home)), Watchdog::script("ferrow"));
    EXPECT_TRUE(fs::status(Watchdog::scriptPath(home)).permissions() == (fs::perms::owner_all | fs::perms::group_read |
                                                                        fs::perms::group_exec | fs::perms::others_read |
                                                                        fs::perms::others_exec));
    const fs::path units = home / ".config/systemd/user";
    const std::string timer = readFile(units / "com.brantwell.ferrow.watchdog.timer");
    EXPECT_NE(timer.find("OnUnitActiveSec=60s\n"), std::string::npos);
    EXPECT_NE(timer.find("Unit=com.brantwell.ferrow.watchdog.service\n"), std::string::npos);
    EXPECT_NE(timer.find("WantedBy=timers.target\n"), std::string::npos);
    const std::string service = readFile(units / "com.brantwell.ferrow.watchdog.service");
    EXPECT_NE(service.find("ExecStart=/bin/sh \"" + tmp.path().string() +
                           "/home 100%%/.local/share/ferrow/watchdog.sh\"\n"),
              std::string::npos)
        << service;
    const auto env = unitEnvironment(service);
    EXPECT_EQ(env.at("FR_WD_APP"), appExecutable.string());
    EXPECT_EQ(env.at("FR_WD_OPEN"), SystemdWatchdog::launcherPath(home).string());
    EXPECT_EQ(env.at("FR_WD_FLAG"), Watchdog::quitFlagPath(home).string());
    EXPECT_EQ(env.at("FR_WD_TIMER"), "com.brantwell.ferrow.watchdog.timer");
    EXPECT_FALSE(SystemdWatchdog::needsInstall(home, appExecutable));
    EXPECT_TRUE(SystemdWatchdog::needsInstall(home, tmp / "elsewhere/ferrow"));
    EXPECT_TRUE(SystemdWatchdog::needsInstall(home, appExecutable.parent_path() / "ferrow-renamed"));
}

// The units live in the user's configuration folder, as the autostart
// entry does: $XDG_CONFIG_HOME when set, else ~/.config.
TEST_F(SystemdWatchdogTest, TheUnitsFollowXDGConfigHome) {
    const fs::path config = tmp / "elsewhere/config";
    for (const std::optional<std::string>& variable : {std::optional<std::string>(config.string()),
                                                       std::optional<std::string>("relative/config"),
                                                       std::optional<std::string>()}) {
        SCOPED_TRACE(variable.value_or("(unset)"));
        const ScopedVariables scoped({{"XDG_CONFIG_HOME", variable}});
        const fs::path units = (variable && variable->starts_with("/") ? config : home / ".config") / "systemd/user";
        EXPECT_EQ(SystemdWatchdog::unitFolder(home), units);
        ASSERT_TRUE(SystemdWatchdog::install(home, appExecutable, systemctl.string()).ok());
        EXPECT_TRUE(fs::exists(units / "com.brantwell.ferrow.watchdog.timer"));
        EXPECT_TRUE(fs::exists(units / "com.brantwell.ferrow.watchdog.service"));
        EXPECT_FALSE(SystemdWatchdog::needsInstall(home, appExecutable));
        ASSERT_TRUE(SystemdWatchdog::remove(home, systemctl.string()).ok());
        EXPECT_FALSE(fs::exists(units / "com.brantwell.ferrow.watchdog.timer"));
        EXPECT_FALSE(fs::exists(units / "com.brantwell.ferrow.watchdog.service"));
    }
    EXPECT_FALSE(fs::exists(home / "relative")) << "a relative XDG_CONFIG_HOME counts as unset";
}

TEST_F(SystemdWatchdogTest, ServiceEnvironmentRelaunchesTheApplicationThroughTheScript) {
    ASSERT_TRUE(SystemdWatchdog::install(home, appExecutable, systemctl.string()).ok());
    auto env = serviceEnvironment();
    env["FR_WD_PGREP"] = "/bin/false";  // not running
    // As the service runs it: ExecStart's program and argument.
    const auto runService = [&] {
        return ProcessRunner::run("/bin/sh", {Watchdog::scriptPath(home).string()}, 10, withEnvironment(env)).status;
    };
    EXPECT_EQ(runService(), 0);
    for (int i = 0; i < 250 && !fs::exists(started); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(fs::exists(started)) << "the launcher did not start the application";
    // In a scope unit of its own, not in the watchdog's service: the
    // program by its absolute path, as one word.
    const std::string scoped =
        "--user\n--scope\n--quiet\n--collect\n--slice=app.slice\n--description=Ferrow, started by its watchdog\n--\n" +
        appExecutable.string() + "\n";
    (void)test::eventually([&] { return readFile(tmp / "systemd-run args") == scoped; });
    EXPECT_EQ(readFile(tmp / "systemd-run args"), scoped);

    // A display whose socket is still there but whose server has gone: the
    // program, asked first, says no display answers, and is not started.
    fs::remove(started);
    fs::remove(tmp / "systemd-run args");
    writeFile(tmp / "display-gone", "");
    const ProcessResult gone =
        ProcessRunner::run("/bin/sh", {Watchdog::scriptPath(home).string()}, 10, withEnvironment(env));
    EXPECT_EQ(gone.status, 0);
    EXPECT_EQ(gone.stdoutText,
              "ferrow watchdog: not started \u2014 no graphical session answers on the Wayland display wayland-0 "
              "(Ferrow needs a graphical session \u2014 no display answers); looks again at the next run\n");
    EXPECT_FALSE(fs::exists(tmp / "systemd-run args")) << "the launcher never ran";
    fs::remove(tmp / "display-gone");

    // After a quit, the same service leaves it closed; so it does once the
    // program is gone (the package removed), with no marker. The opener is
    // now a recorder that runs on the script's own turn, so "not opened" is
    // known the moment the script returns.
    const fs::path opened = tmp / "opened";
    env["FR_WD_OPEN"] = (tmp / "open-recorder").string();
    writeExecutable(tmp / "open-recorder", "#!/bin/sh\n: > \"" + opened.string() + "\"\n");
    ASSERT_TRUE(Watchdog::writeQuitMarker(home).ok());
    EXPECT_EQ(runService(), 0);
    EXPECT_FALSE(fs::exists(opened)) << "quit within 12 hours";
    fs::remove(Watchdog::quitFlagPath(home));
    fs::rename(appExecutable, tmp / "kept-program");
    fs::remove(tmp / "calls");
    EXPECT_EQ(runService(), 0);
    EXPECT_FALSE(fs::exists(opened)) << "the program is gone";
    EXPECT_EQ(calls(), (std::vector<std::string>{"--user disable --now com.brantwell.ferrow.watchdog.timer"}));
    fs::rename(tmp / "kept-program", appExecutable);
    EXPECT_EQ(runService(), 0);
    EXPECT_TRUE(fs::exists(opened));
}

// The application writes its quit marker where its own session's
// XDG_DATA_HOME puts it; the user manager that runs the script may have
// another (or none), and the script still finds that marker.
TEST_F(SystemdWatchdogTest, TheQuitMarkerIsTheOneTheSessionWrote) {
    const fs::path sessionData = tmp / "session data";
    {
        const ScopedVariables session({{"XDG_DATA_HOME", sessionData.string()}});
        ASSERT_TRUE(SystemdWatchdog::install(home, appExecutable, systemctl.string()).ok());
        ASSERT_TRUE(Watchdog::writeQuitMarker(home).ok());
    }
    ASSERT_TRUE(fs::exists(sessionData / "ferrow/quit-by-user"));
    const fs::path opened = tmp / "opened";
    writeExecutable(tmp / "open-recorder", "#!/bin/sh\n: > \"" + opened.string() + "\"\n");
    for (const std::optional<std::string>& managers : {std::optional<std::string>(),
                                                       std::optional<std::string>((tmp / "manager data").string())}) {
        SCOPED_TRACE(managers.value_or("(unset)"));
        auto env = serviceEnvironment();
        env["FR_WD_PGREP"] = "/bin/false";
        env["FR_WD_OPEN"] = (tmp / "open-recorder").string();
        if (managers) env["XDG_DATA_HOME"] = *managers;
        const ProcessResult r =
            ProcessRunner::run("/bin/sh", {(sessionData / "ferrow/watchdog.sh").string()}, 10, withEnvironment(env));
        EXPECT_EQ(r.status, 0) << r.stderrText;
        EXPECT_FALSE(fs::exists(opened)) << r.stdoutText;
        EXPECT_NE(r.stdoutText.find("quit by the user"), std::string::npos) << r.stdoutText;
    }
}

// A program started from `executable` (a copy of sleep) until the object
// goes away. It starts no child and keeps none of this process's output
// open, so nothing of it outlives the test.
// With `otherUser`, it runs as nobody (setpriv drops to uid 65534 and then
// becomes the program), as another pilot's copy on a shared machine does.
class RunningProgram {
public:
    explicit RunningProgram(const fs::path& executable, bool otherUser = false) {
        fs::create_directories(executable.parent_path());
        fs::copy_file("/bin/sleep", executable, fs::copy_options::overwrite_existing);
        const std::string path = executable.string();
        std::vector<std::string> words{path, "60"};
        if (otherUser) words.insert(words.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        for (int fd : {0, 1, 2}) ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        ::posix_spawn_file_actions_destroy(&actions);
        // Running once the kernel names the process after the file.
        const std::string name = path.substr(path.rfind('/') + 1, 15);
        for (int i = 0; i < 500 && pid_ > 0 && comm() != name; ++i) std::this_thread::sleep_for(10ms);
    }
    ~RunningProgram() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    uid_t uid() const {
        struct stat st{};
        return ::stat(("/proc/" + std::to_string(pid_)).c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
    }
    std::string comm() const {
        std::string text = readFile("/proc/" + std::to_string(pid_) + "/comm");
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

private:
    pid_t pid_ = -1;
};

// The installed script looks for the application with the real pgrep, under
// the name Linux gives the process of its executable (the file name, cut to
// 15 bytes), taken literally.
TEST_F(SystemdWatchdogTest, TheInstalledScriptFindsTheApplicationByItsExecutableName) {
    const std::string id = std::to_string(::getpid());  // no other test runs these names
    struct Case {
        std::string executable;  // the application's file name
        std::string running;     // the file name of the program that runs meanwhile
        bool relaunched;
        bool otherUser = false;  // the program runs as another user
    };
    const std::vector<Case> cases{
        {"fw" + id, "fw" + id, false},
        {id + "-ferrow-with-a-long-name", id + "-ferrow-with-a-long-name", false},
        {id + ".c+d (x)'q", id + ".c+d (x)'q", false},
        {"-" + id + "*", "-" + id + "*", false},
        {"fw." + id, "fwX" + id, true},  // not a pattern: "." is no wildcard
        {"fw" + id, "fw" + id + "x", true},
        {"fw" + id, "fw" + id, true, true},  // another pilot's copy is theirs
    };
    // Nobody must be able to run the copies below the test's folder.
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const fs::path opener = tmp / "open stand-in";
    const fs::path opened = tmp / "opened";
    writeExecutable(opener, "#!/bin/sh\necho \"$2\" > \"" + opened.string() + "\"\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.executable + " while " + c.running + " runs");
        const fs::path executable = tmp / "opt" / c.executable;
        writeFile(executable, "");  // installed: the program is there
        ASSERT_TRUE(SystemdWatchdog::install(home, executable, systemctl.string()).ok());
        auto env = serviceEnvironment();
        env["FR_WD_OPEN"] = opener.string();
        auto relaunched = [&] {
            fs::remove(opened);
            const ProcessResult r =
                ProcessRunner::run("/bin/sh", {Watchdog::scriptPath(home).string()}, 10, withEnvironment(env));
            EXPECT_EQ(r.status, 0) << r.stderrText;
            return fs::exists(opened);
        };
        {
            RunningProgram program(tmp / "programs" / c.running, c.otherUser);
            ASSERT_EQ(program.comm(), c.running.substr(0, 15));
            ASSERT_EQ(program.uid(), c.otherUser ? 65534u : ::geteuid());
            EXPECT_EQ(relaunched(), c.relaunched);
        }
        EXPECT_TRUE(relaunched()) << "the application is not running";
    }
}

TEST_F(SystemdWatchdogTest, WithoutAUserBusTheInstallSaysSoAndKeepsTheFiles) {
    writeFile(tmp / "no-bus", "");
    const auto result = SystemdWatchdog::install(home, appExecutable, systemctl.string());
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.error().message,
              "systemctl --user is not available — the watchdog is written but not started: "
              "Failed to connect to bus: No medium found");
    EXPECT_FALSE(SystemdWatchdog::needsInstall(home, appExecutable));
}

TEST_F(SystemdWatchdogTest, RemoveStopsTheTimerAndDeletesEveryFile) {
    ASSERT_TRUE(SystemdWatchdog::install(home, appExecutable, systemctl.string()).ok());
    fs::remove(tmp / "calls");
    const auto result = SystemdWatchdog::remove(home, systemctl.string());
    EXPECT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(calls(), (std::vector<std::string>{"--user disable --now com.brantwell.ferrow.watchdog.timer",
                                                 "--user daemon-reload"}));
    EXPECT_FALSE(fs::exists(Watchdog::scriptPath(home)));
    EXPECT_FALSE(fs::exists(SystemdWatchdog::launcherPath(home)));
    EXPECT_TRUE(fs::is_empty(home / ".config/systemd/user"));
}

TEST_F(SystemdWatchdogTest, PathWithALineBreakIsRefused) {
    const auto result = SystemdWatchdog::install(home, tmp / "bad\nExecStartPre=/bin/evil/FerrowApp", systemctl.string());
    EXPECT_FALSE(result.ok());
    EXPECT_FALSE(fs::exists(home / ".config/systemd/user/com.brantwell.ferrow.watchdog.service"));
    EXPECT_TRUE(calls().empty());

    // Nor is a path without a file name: no process could ever be found.
    EXPECT_FALSE(SystemdWatchdog::install(home, tmp / "opt/", systemctl.string()).ok());
    EXPECT_FALSE(fs::exists(Watchdog::scriptPath(home)));
    EXPECT_TRUE(calls().empty());
}

// systemd itself reads the units as written: no unknown key, no quoting it
// would ignore, for paths with spaces, "%", "$" and quotes. (The offline
// check reads them as system units; the keys are the same for user units.)
TEST_F(SystemdWatchdogTest, SystemdAcceptsTheUnitsAsWritten) {
    const char* analyze = "/usr/bin/systemd-analyze";
    if (!fs::exists(analyze)) SKIP_OUTSIDE_CI() << "systemd-analyze is not installed (the systemd package)";
    writeFile(appExecutable, "");
    ASSERT_TRUE(SystemdWatchdog::install(home, appExecutable, systemctl.string()).ok());
    const fs::path units = SystemdWatchdog::unitFolder(home);
    const ProcessResult r = ProcessRunner::run(
        analyze, {"verify", (units / SystemdWatchdog::timerName()).string(), (units / SystemdWatchdog::serviceName()).string()},
        60, withEnvironment({{"PATH", "/usr/bin:/bin"}, {"SYSTEMD_LOG_LEVEL", "notice"}}));
    const std::string said = r.stdoutText + r.stderrText;
    EXPECT_EQ(r.status, 0) << said;
    for (const char* complaint : {"Unknown key", "ignoring", "Unbalanced quoting", "bad unit file"})
        EXPECT_EQ(said.find(complaint), std::string::npos) << said;
}

TEST(SystemdWatchdogHealth, UnitIsBrokenWhenNotLoadedOrFailed) {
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

// The systemd timer itself needs a user session bus (systemctl --user).
TEST(SystemdWatchdogService, WritesAndRemovesItsUnits) {
    const ProcessResult bus = ProcessRunner::run("/usr/bin/systemctl", {"--user", "show-environment"}, 8);
    if (!bus.ok()) {
        // No user session bus is a property of the environment (containers,
        // CI runners), not a fault, so this skips even under CI=true.
        GTEST_SKIP() << "systemctl --user cannot run here (no user session bus): "
                     << (bus.stderrText.empty() ? bus.stdoutText : bus.stderrText);
    }
    test::TempFolder temp;
    // The platform's own watchdog service is the systemd one.
    const std::unique_ptr<WatchdogService> ofSystem = WatchdogService::ofSystem(temp.path(), "/opt/Ferrow/bin/ferrow");
    ASSERT_NE(dynamic_cast<SystemdWatchdogService*>(ofSystem.get()), nullptr);
    WatchdogService& service = *ofSystem;
    EXPECT_FALSE(service.isCurrent({}));
    (void)service.install({});
    EXPECT_TRUE(fs::exists(SystemdWatchdog::unitFolder(temp.path()) / SystemdWatchdog::timerName()));
    EXPECT_TRUE(fs::exists(Watchdog::scriptPath(temp.path())));
    (void)service.remove({});
    EXPECT_FALSE(fs::exists(SystemdWatchdog::unitFolder(temp.path()) / SystemdWatchdog::timerName()));
}

}  // namespace
