#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ProcessRunner.hpp"
#include "platform/Watchdog.hpp"
#include "support/Environment.hpp"
#include "support/TempFolder.hpp"

using namespace ferrow;
using namespace ferrow::test;
namespace fs = std::filesystem;

namespace {

// The date text is relative, as in 722 minutes ago, and touch creates the file if it is missing.
void touchAgo(const fs::path& file, const std::string& ago) {
    ASSERT_TRUE(ProcessRunner::run("/usr/bin/touch", {"-d", ago, file.string()}, 10).ok());
}

// A listening Unix socket at a path, as a display server has (a Wayland
// compositor in $XDG_RUNTIME_DIR, an X server in /tmp/.X11-unix).
class DisplaySocket {
public:
    explicit DisplaySocket(const fs::path& path) {
        fs::create_directories(path.parent_path());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string text = path.string();
        // A path has to fit with its closing zero; one that is too long leaves listening_ false,
        // which the tests assert on.
        if (fd_ < 0 || text.size() >= sizeof address.sun_path) return;
        // copy() adds no closing zero; the zero-filled address supplies it.
        text.copy(address.sun_path, text.size());
        listening_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(fd_, 1) == 0;
    }
    ~DisplaySocket() {
        // Closing the descriptor leaves the socket's file in place.
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    DisplaySocket(const DisplaySocket&) = delete;
    DisplaySocket& operator=(const DisplaySocket&) = delete;
    bool listening() const { return listening_; }

private:
    int fd_ = -1;
    bool listening_ = false;
};

// A place to run the watchdog script with stand-ins for the application and
// the tools. Paths hold spaces, as "Application Support" does.
class WatchdogScript : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(app);
        writeExecutable(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + opened.string() + "\"\n");
        writeExecutable(systemctl, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" + (tmp / "systemctl calls").string() + "\"\n");
        writeFile(script, Watchdog::script("FerrowApp"));
        ASSERT_TRUE(wayland.listening());
    }

    // Runs the script with /bin/sh, as the service does; true when it
    // opened the application (with "-f" and the application path). What it
    // said is in `said`.
    bool run(std::map<std::string, std::string> env) {
        // emplace() keeps a value that the caller has already set.
        env.emplace("PATH", "/usr/bin:/bin");
        env.emplace("HOME", home.string());
        const ProcessResult r = ProcessRunner::run("/bin/sh", {script.string()}, 10, withEnvironment(env));
        EXPECT_EQ(r.status, 0) << r.stderrText;
        EXPECT_EQ(r.stderrText, "");
        said = r.stdoutText;
        // The script ends by replacing itself with the opener, so the file is complete when the
        // run returns. Removing it afterwards lets one test call run() repeatedly.
        if (!fs::exists(opened)) return false;
        EXPECT_EQ(readFile(opened), "-f\n" + app.string() + "\n");
        fs::remove(opened);
        return true;
    }

    // The tools and paths replaced, in a session with a Wayland display.
    std::map<std::string, std::string> standIns(const std::string& pgrep) {
        return {{"FR_WD_APP", app.string()},
                {"FR_WD_FLAG", flag.string()},
                {"FR_WD_PGREP", pgrep},
                {"FR_WD_OPEN", opener.string()},
                {"FR_WD_SYSTEMCTL", systemctl.string()},
                {"FR_WD_X11", (tmp / "x11").string()},
                {"XDG_RUNTIME_DIR", (tmp / "run").string()},
                {"WAYLAND_DISPLAY", "wayland-7"}};
    }

    TempFolder tmp;
    fs::path home = tmp / "home dir";
    fs::path app = tmp / "Ferrow app";
    fs::path flag = tmp / "quit by user";
    fs::path opener = tmp / "open stand-in";
    fs::path opened = tmp / "opened";
    fs::path script = tmp / "watchdog.sh";
    fs::path systemctl = tmp / "systemctl";
    // Declared after tmp, so it is created inside the folder and closed before the folder goes.
    DisplaySocket wayland{tmp / "run/wayland-7"};
    std::string said;
};

TEST_F(WatchdogScript, RelaunchesOnlyWhenInstalledNotRunningAndNotQuitRecently) {
    struct Case {
        const char* what;
        const char* quitAgo;  // nullptr: no quit marker
        bool running;
        bool opens;
    };
    // The limit is 12 h, or 720 minutes: 718 still holds the application back and 722 no longer
    // does. The 2 minutes on either side keep the time the test takes from mattering.
    const std::vector<Case> cases{
        {"no marker, not running", nullptr, false, true},
        {"no marker, running", nullptr, true, false},
        {"quit 5 hours ago", "5 hours ago", false, false},
        {"quit 11 h 58 min ago", "718 minutes ago", false, false},
        {"quit 12 h 2 min ago", "722 minutes ago", false, true},
        {"quit 13 hours ago", "13 hours ago", false, true},
        {"quit 13 hours ago, running", "13 hours ago", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(flag);
        if (c.quitAgo) touchAgo(flag, c.quitAgo);
        EXPECT_EQ(run(standIns(c.running ? "/bin/true" : "/bin/false")), c.opens);
    }
}

TEST_F(WatchdogScript, MissingApplicationIsNeverOpenedAndItsTimerIsDisabled) {
    fs::remove(app);
    auto env = standIns("/bin/false");
    env["FR_WD_TIMER"] = "com.brantwell.ferrow.watchdog.timer";
    EXPECT_FALSE(run(env));
    EXPECT_EQ(said, "ferrow watchdog: " + app.string() + " is gone \u2014 the watchdog ends and disables itself\n");
    EXPECT_EQ(readFile(tmp / "systemctl calls"), "--user disable --now com.brantwell.ferrow.watchdog.timer\n");
    // The application may be a program rather than a folder (Linux).
    writeFile(app, "");
    EXPECT_TRUE(run(env));
    EXPECT_EQ(said, "ferrow watchdog: starting " + app.string() + " on the Wayland display wayland-7\n");
    // The same single line as before: the second run has not called systemctl.
    EXPECT_EQ(readFile(tmp / "systemctl calls"), "--user disable --now com.brantwell.ferrow.watchdog.timer\n");
}

// Started only where a display can show it: a login by SSH or on a console,
// or a session whose display is not up yet, waits and says so.
TEST_F(WatchdogScript, StartsOnlyInASessionWithADisplay) {
    // Plays the server of display :42, as the script looks in the folder FR_WD_X11 for X plus the
    // display number.
    const DisplaySocket x{tmp / "x11/X42"};
    ASSERT_TRUE(x.listening());
    fs::create_directories(tmp / "run/wayland-8");  // not a socket
    using Vars = std::map<std::string, std::string>;
    struct Case {
        const char* what;
        Vars vars;  // replaces the session's display variables
        const char* display;  // what the start names; nullptr: not started
    };
    // A Wayland name or full path has to lead to a socket; if it does not, the X display gets its
    // turn. For :42.1 the screen number is ignored in the search for X42, and a display with a
    // host name is accepted without a local socket.
    const std::vector<Case> cases{
        {"no display (an SSH or console login)", {}, nullptr},
        {"a Wayland socket", {{"WAYLAND_DISPLAY", "wayland-7"}}, "Wayland display wayland-7"},
        {"a Wayland socket by its path", {{"WAYLAND_DISPLAY", (tmp / "run/wayland-7").string()}},
         "Wayland display /"},
        {"a Wayland name with nothing behind it", {{"WAYLAND_DISPLAY", "wayland-9"}}, nullptr},
        {"a Wayland name that is no socket", {{"WAYLAND_DISPLAY", "wayland-8"}}, nullptr},
        {"an X server's socket", {{"DISPLAY", ":42"}}, "X display :42"},
        {"an X screen", {{"DISPLAY", ":42.1"}}, "X display :42.1"},
        {"an X display not running (yet)", {{"DISPLAY", ":43"}}, nullptr},
        {"a stale Wayland name beside a running X", {{"WAYLAND_DISPLAY", "wayland-9"}, {"DISPLAY", ":42"}},
         "X display :42"},
        {"a remote X display", {{"DISPLAY", "pilot-host:10.0"}}, "X display pilot-host:10.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto env = standIns("/bin/false");
        // standIns() sets a working Wayland display, which would hide the case under test.
        env.erase("WAYLAND_DISPLAY");
        for (const auto& [k, v] : c.vars) env[k] = v;
        EXPECT_EQ(run(env), c.display != nullptr);
        if (c.display) {
            // Only the beginning is compared, because the case with a full path gives just the
            // leading slash of a folder that is made for the test.
            EXPECT_TRUE(said.starts_with("ferrow watchdog: starting " + app.string() + " on the " + c.display)) << said;
        } else {
            EXPECT_TRUE(said.starts_with("ferrow watchdog: not started \u2014 no graphical session")) << said;
        }
    }
    // With a display, each other reason is said too.
    EXPECT_FALSE(run(standIns("/bin/true")));
    EXPECT_EQ(said, "ferrow watchdog: not started \u2014 it is running\n");
    touchAgo(flag, "5 hours ago");
    EXPECT_FALSE(run(standIns("/bin/false")));
    EXPECT_EQ(said, "ferrow watchdog: not started \u2014 quit by the user less than 12 hours ago (" + flag.string() + ")\n");
}

TEST(WatchdogTexts, Script) {
    const std::string script = Watchdog::script("FerrowApp");
    EXPECT_TRUE(script.starts_with("#!/bin/sh\n# Ferrow watchdog — relaunches the app when it is not running"));
    // Counts only processes of the current user whose name matches exactly.
    EXPECT_NE(script.find("\"${FR_WD_PGREP:-/usr/bin/pgrep}\" -u \"$(/usr/bin/id -u)\" -x FerrowApp >/dev/null 2>&1"),
              std::string::npos);
    EXPECT_NE(Watchdog::script("ferrow").find("-x ferrow >/dev/null"), std::string::npos);
    // With find, -mmin -720 matches a marker changed less than 720 minutes ago, which is the 12 h
    // limit.
    EXPECT_NE(script.find("-mmin -720 2>/dev/null)\" ]"), std::string::npos);
    EXPECT_NE(script.find("APP=\"${FR_WD_APP:-/usr/bin/ferrow}\"\n"), std::string::npos);
    // setsid -f forks and starts the application in a session of its own, so the script does not
    // wait for it.
    EXPECT_TRUE(script.ends_with("exec \"${FR_WD_OPEN:-/usr/bin/setsid}\" -f \"$APP\"\n"));
}

TEST(WatchdogTexts, EnvironmentChange) {
    using O = std::optional<std::string>;
    // A stored value that is missing counts as changed even when the other pair matches; only two
    // equal pairs give false.
    EXPECT_TRUE(Watchdog::environmentChanged(std::nullopt, "14.5", O("312"), "312"));
    EXPECT_TRUE(Watchdog::environmentChanged(O("14.5"), "14.5", std::nullopt, "312"));
    EXPECT_TRUE(Watchdog::environmentChanged(O("14.4"), "14.5", O("312"), "312"));
    EXPECT_TRUE(Watchdog::environmentChanged(O("14.5"), "14.5", O("311"), "312"));
    EXPECT_FALSE(Watchdog::environmentChanged(O("14.5"), "14.5", O("312"), "312"));
}


}  // namespace
