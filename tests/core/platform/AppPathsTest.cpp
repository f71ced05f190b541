// Where settings, data, logs and the runtime files go; the one-time move of
// the settings file; the user's videos folder.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "foundation/JSONFileStore.hpp"
#include "platform/AppPaths.hpp"
#include "support/Environment.hpp"
#include "support/Requirement.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using Env = AppPaths::Environment;

TEST(AppPaths, FoldersFollowTheSandboxAndTheXDGVariables) {
    struct Case {
        const char* what;
        Env env;
        const char* support;
        const char* logs;
        const char* control;
        const char* settings;
        const char* runtime;
    };
    const std::vector<Case> cases = {
        {"plain home", {.home = "/home/p"}, "/home/p/.local/share/ferrow", "/home/p/.local/state/ferrow/logs",
         "/home/p/.local/share/ferrow", "/home/p/.config/ferrow", "/home/p/.local/share/ferrow"},
        {"XDG folders",
         {.xdgDataHome = "/data", .xdgStateHome = "/state", .home = "/home/p", .xdgConfigHome = "/config",
          .xdgRuntimeDir = "/run/user/1000"},
         "/data/ferrow", "/state/ferrow/logs", "/data/ferrow", "/config/ferrow", "/run/user/1000/ferrow"},
        // Relative or empty XDG values are ignored, as the base directory rules say.
        {"relative XDG",
         {.xdgDataHome = "data", .xdgStateHome = "", .home = "/home/p", .xdgConfigHome = "config", .xdgRuntimeDir = ""},
         "/home/p/.local/share/ferrow", "/home/p/.local/state/ferrow/logs", "/home/p/.local/share/ferrow",
         "/home/p/.config/ferrow", "/home/p/.local/share/ferrow"},
        // A sandboxed run keeps its settings with its data; its lock is never taken.
        {"sandbox",
         {.ferrowHome = "/tmp/x", .xdgDataHome = "/data", .xdgStateHome = "/state", .home = "/home/p",
          .xdgConfigHome = "/config", .xdgRuntimeDir = "/run/user/1000"},
         "/tmp/x/Application Support/ferrow", "/tmp/x/Logs/ferrow", "/data/ferrow", "/tmp/x/Application Support/ferrow",
         "/run/user/1000/ferrow"},
        // An empty FERROW_HOME is still a sandboxed run, but keeps the normal folders.
        {"empty sandbox", {.ferrowHome = "", .home = "/home/p", .xdgConfigHome = "/config"},
         "/home/p/.local/share/ferrow", "/home/p/.local/state/ferrow/logs", "/home/p/.local/share/ferrow",
         "/home/p/.local/share/ferrow", "/home/p/.local/share/ferrow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const AppPaths paths = AppPaths::resolve(c.env);
        EXPECT_EQ(paths.support, c.support);
        EXPECT_EQ(paths.logs, c.logs);
        EXPECT_EQ(paths.settingsFolder(), c.settings);
        // The quit marker and watchdog stay in the normal support folder.
        EXPECT_EQ(AppPaths::controlFolder(c.env), c.control);
        EXPECT_EQ(AppPaths::runtimeFolder(c.env), c.runtime);
    }
    AppPaths byHand;
    byHand.support = "/s";
    EXPECT_EQ(byHand.settingsFolder(), "/s") << "no settings folder: the support folder holds prefs.json";
}

TEST(AppPaths, SandboxedRunIsThePresenceOfTheVariable) {
    const char* before = std::getenv("FERROW_HOME");
    const std::string saved = before ? before : "";
    ::unsetenv("FERROW_HOME");
    EXPECT_FALSE(AppPaths::isSandboxedRun());
    ::setenv("FERROW_HOME", "", 1);
    EXPECT_TRUE(AppPaths::isSandboxedRun());
    if (before) ::setenv("FERROW_HOME", saved.c_str(), 1);
    else ::unsetenv("FERROW_HOME");
}

// The settings file of earlier versions, in the data folder, and the place
// it moves to.
struct SettingsMove {
    test::TempFolder t;
    AppPaths paths = AppPaths::resolve({.home = t.path(), .xdgConfigHome = (t / "config").string()});
    fs::path old() const { return paths.support / "prefs.json"; }
    fs::path moved() const { return paths.settingsFolder() / "prefs.json"; }
};

TEST(AppPathsSettingsMove, AFreshHomeHasNothingToMove) {
    SettingsMove m;
    const auto moved = m.paths.moveSettingsFromSupport();
    ASSERT_TRUE(moved.ok()) << moved.error().message;
    EXPECT_FALSE(*moved);
    EXPECT_FALSE(fs::exists(m.paths.settingsFolder())) << "nothing is created for nothing";
    // The store then writes its first settings in the settings folder.
    ASSERT_TRUE(JSONFileStore::preferences(m.paths.settingsFolder()).update([](JSONObject& p) { p.set("a", 1); }).ok());
    EXPECT_TRUE(fs::exists(m.t / "config/ferrow/prefs.json"));
}

TEST(AppPathsSettingsMove, TheOldFileMovesOnceWholeAndPrivate) {
    SettingsMove m;
    const std::string settings = R"({"upload_method": "local_folder", "verify_copy": false})";
    m.t.file(".local/share/ferrow/prefs.json", settings);
    m.t.file(".local/share/ferrow/prefs.json.lock", "");
    const auto moved = m.paths.moveSettingsFromSupport();
    ASSERT_TRUE(moved.ok()) << moved.error().message;
    EXPECT_EQ(*moved, m.moved());
    EXPECT_EQ(test::readFile(m.moved()), settings);
    EXPECT_FALSE(fs::exists(m.old()));
    EXPECT_FALSE(fs::exists(m.old().string() + ".lock"));
    struct stat st {};
    ASSERT_EQ(::stat(m.moved().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the settings may hold a token";
    EXPECT_EQ(JSONFileStore::preferences(m.paths.settingsFolder()).load().getBool("verify_copy"), false);
    // No temporary copy is left beside it.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(m.paths.settingsFolder())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"prefs.json"});

    // Once moved, a file that turns up in the old place again (an older
    // copy of Ferrow wrote it) is left alone and never replaces the settings.
    m.t.file(".local/share/ferrow/prefs.json", "{\"stale\": true}");
    const auto again = m.paths.moveSettingsFromSupport();
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(*again);
    EXPECT_EQ(test::readFile(m.moved()), settings);
    EXPECT_EQ(test::readFile(m.old()), "{\"stale\": true}");
}

TEST(AppPathsSettingsMove, AMoveThatCannotCompleteLeavesTheOldFileWhereItWas) {
    SettingsMove m;
    const std::string settings = R"({"upload_method": "s3_aws"})";
    m.t.file(".local/share/ferrow/prefs.json", settings);
    // A file where the settings folder would be: the folder cannot be made.
    m.t.file("config/ferrow", "not a folder");
    const auto moved = m.paths.moveSettingsFromSupport();
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().message.rfind("the settings file " + m.old().string() + " was left where it is — could not create " +
                                              m.paths.settingsFolder().string(),
                                          0),
              0u)
        << moved.error().message;
    EXPECT_EQ(test::readFile(m.old()), settings);
    EXPECT_EQ(test::readFile(m.t / "config/ferrow"), "not a folder");

    // A settings file that cannot be read stays too (a folder in its place).
    SettingsMove unreadable;
    fs::create_directories(unreadable.old());
    ASSERT_FALSE(unreadable.paths.moveSettingsFromSupport().ok());
    EXPECT_TRUE(fs::is_directory(unreadable.old()));
    EXPECT_FALSE(fs::exists(unreadable.moved()));
}

TEST(AppPathsSettingsMove, ASandboxedRunMovesNothing) {
    test::TempFolder t;
    const AppPaths paths = AppPaths::resolve({.ferrowHome = (t / "sandbox").string(), .home = t.path()});
    t.file("sandbox/Application Support/ferrow/prefs.json", "{}");
    const auto moved = paths.moveSettingsFromSupport();
    ASSERT_TRUE(moved.ok());
    EXPECT_FALSE(*moved);
    EXPECT_TRUE(fs::exists(t / "sandbox/Application Support/ferrow/prefs.json"));
}

// The videos folder as xdg-user-dir gives it (a stand-in answers here as the
// tool does), and ~/Videos when it cannot.
TEST(AppPathsVideos, TheVideosFolderComesFromXdgUserDirElseVideosInHome) {
    test::TempFolder t;
    const fs::path home = t / "home";
    const fs::path tool = t / "xdg-user-dir";
    struct Case {
        const char* what;
        std::string script;  // the tool's body; empty: no tool
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {"configured", "[ \"$1\" = VIDEOS ] && echo '/media/pilot/Filme'", "/media/pilot/Filme"},
        {"trailing slash", "echo '/media/pilot/Filme/'", "/media/pilot/Filme"},
        {"not set up: home itself", "echo \"$HOME\"", home / "Videos"},
        {"a relative answer", "echo 'Videos'", home / "Videos"},
        {"the tool fails", "exit 1", home / "Videos"},
        {"no tool", "", home / "Videos"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(tool);
        if (!c.script.empty()) test::writeExecutable(tool, "#!/bin/sh\n" + c.script + "\n");
        EXPECT_EQ(AppPaths::videosFolder(home, tool.string()), c.expected);
    }
    EXPECT_EQ(AppPaths::localCopyFolder("/media/pilot/Filme"), "/media/pilot/Filme/Ferrow");
}

TEST(AppPathsVideos, TheRealToolReadsTheUsersFolders) {
    const char* xdgUserDir = "/usr/bin/xdg-user-dir";
    if (!fs::exists(xdgUserDir)) SKIP_OUTSIDE_CI() << "xdg-user-dir is not installed (xdg-user-dirs)";
    const test::ScopedVariables scoped({{"XDG_CONFIG_HOME", std::nullopt}});
    test::TempFolder t;
    const fs::path home = t / "home";
    EXPECT_EQ(AppPaths::videosFolder(home), home / "Videos") << "no user-dirs.dirs: the tool answers home";
    t.file("home/.config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
    EXPECT_EQ(AppPaths::videosFolder(home), home / "Filme");
}

}  // namespace
}  // namespace ferrow
