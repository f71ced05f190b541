#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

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

void touchAgo(const fs::path& file, const std::string& ago) {
    ASSERT_TRUE(ProcessRunner::run("/usr/bin/touch", {"-d", ago, file.string()}, 10).ok());
}

// A place to run the watchdog script with stand-ins for the application and
// the tools. Paths hold spaces, as "Application Support" does.
class WatchdogScript : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(app);
        writeExecutable(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + opened.string() + "\"\n");
        writeFile(script, Watchdog::script("FerrowApp"));
    }

    // Runs the script with /bin/sh, as the service does; true when it
    // opened the application (with "-g" and the application path).
    bool run(std::map<std::string, std::string> env) {
        env.emplace("PATH", "/usr/bin:/bin");
        env.emplace("HOME", home.string());
        const ProcessResult r = ProcessRunner::run("/bin/sh", {script.string()}, 10, withEnvironment(env));
        EXPECT_EQ(r.status, 0) << r.stderrText;
        if (!fs::exists(opened)) return false;
        EXPECT_EQ(readFile(opened), "-g\n" + app.string() + "\n");
        fs::remove(opened);
        return true;
    }

    std::map<std::string, std::string> standIns(const std::string& pgrep) {
        return {{"FR_WD_APP", app.string()},
                {"FR_WD_FLAG", flag.string()},
                {"FR_WD_PGREP", pgrep},
                {"FR_WD_OPEN", opener.string()}};
    }

    TempFolder tmp;
    fs::path home = tmp / "home dir";
    fs::path app = tmp / "Ferrow app";
    fs::path flag = tmp / "quit by user";
    fs::path opener = tmp / "open stand-in";
    fs::path opened = tmp / "opened";
    fs::path script = tmp / "watchdog.sh";
};

TEST_F(WatchdogScript, RelaunchesOnlyWhenInstalledNotRunningAndNotQuitRecently) {
    struct Case {
        const char* what;
        const char* quitAgo;  // nullptr: no quit marker
        bool running;
        bool opens;
    };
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

TEST_F(WatchdogScript, MissingApplicationIsNeverOpened) {
    fs::remove(app);
    EXPECT_FALSE(run(standIns("/bin/false")));
    // The application may be a program rather than a folder (Linux).
    writeFile(app, "");
    EXPECT_TRUE(run(standIns("/bin/false")));
}

TEST(WatchdogTexts, Script) {
    const std::string script = Watchdog::script("FerrowApp");
    EXPECT_TRUE(script.starts_with("#!/bin/sh\n# Ferrow watchdog — relaunches the app when it is not running"));
    EXPECT_NE(script.find("\"${FR_WD_PGREP:-/usr/bin/pgrep}\" -x FerrowApp >/dev/null 2>&1 && exit 0\n"),
              std::string::npos);
    EXPECT_NE(Watchdog::script("ferrow").find("\"${FR_WD_PGREP:-/usr/bin/pgrep}\" -x ferrow >/dev/null"),
              std::string::npos);
    EXPECT_NE(script.find("-mmin -720 2>/dev/null)\" ] && exit 0\n"), std::string::npos);
    EXPECT_TRUE(script.ends_with("exec \"${FR_WD_OPEN:-/usr/bin/open}\" -g \"$APP\"\n"));
}

TEST(WatchdogTexts, EnvironmentChange) {
    using O = std::optional<std::string>;
    EXPECT_TRUE(Watchdog::environmentChanged(std::nullopt, "14.5", O("312"), "312"));
    EXPECT_TRUE(Watchdog::environmentChanged(O("14.5"), "14.5", std::nullopt, "312"));
    EXPECT_TRUE(Watchdog::environmentChanged(O("14.4"), "14.5", O("312"), "312"));
    EXPECT_TRUE(Watchdog::environmentChanged(O("14.5"), "14.5", O("311"), "312"));
    EXPECT_FALSE(Watchdog::environmentChanged(O("14.5"), "14.5", O("312"), "312"));
}


}  // namespace
