#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/AppPaths.hpp"

namespace ferrow {
namespace {

using Env = AppPaths::Environment;

TEST(AppPaths, FoldersFollowTheSandboxAndTheXDGVariables) {
    struct Case {
        const char* what;
        Env env;
        const char* support;
        const char* logs;
        const char* control;
    };
    const std::vector<Case> cases = {
        {"plain home", {std::nullopt, std::nullopt, std::nullopt, "/home/p"},
         "/home/p/.local/share/ferrow", "/home/p/.local/state/ferrow/logs", "/home/p/.local/share/ferrow"},
        {"XDG folders", {std::nullopt, "/data", "/state", "/home/p"},
         "/data/ferrow", "/state/ferrow/logs", "/data/ferrow"},
        // Relative or empty XDG values are ignored, as the base directory rules say.
        {"relative XDG", {std::nullopt, "data", "", "/home/p"},
         "/home/p/.local/share/ferrow", "/home/p/.local/state/ferrow/logs", "/home/p/.local/share/ferrow"},
        {"sandbox", {"/tmp/x", "/data", "/state", "/home/p"},
         "/tmp/x/Application Support/ferrow", "/tmp/x/Logs/ferrow", "/data/ferrow"},
        // An empty FERROW_HOME is still a sandboxed run, but keeps the normal folders.
        {"empty sandbox", {"", std::nullopt, std::nullopt, "/home/p"},
         "/home/p/.local/share/ferrow", "/home/p/.local/state/ferrow/logs", "/home/p/.local/share/ferrow"},
    };
    for (const Case& c : cases) {
        const AppPaths paths = AppPaths::resolve(c.env);
        EXPECT_EQ(paths.support, c.support) << c.what;
        EXPECT_EQ(paths.logs, c.logs) << c.what;
        // The lock, quit marker and watchdog stay in the normal support folder.
        EXPECT_EQ(AppPaths::controlFolder(c.env), c.control) << c.what;
    }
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

}  // namespace
}  // namespace ferrow
