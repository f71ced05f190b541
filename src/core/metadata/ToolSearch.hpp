#pragma once
// Where an external tool is looked for: in a sandboxed run (FERROW_HOME set)
// the variable FERROW_<NAME>, then the application's own "bin" folder, then
// the system folders. The first executable file wins.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

struct ToolSearch {
    // The path named by the sandbox variable, when this is a sandboxed run.
    std::optional<std::string> sandboxPath;
    // The application's own folder of bundled tools, when it has one.
    std::optional<std::string> appBinDir;
    std::vector<std::string> systemDirs = {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"};

    // The search of this process for a tool name ("exiftool").
    static ToolSearch forProcess(std::string_view name, std::optional<std::string> appBinDir = {});

    std::optional<std::string> find(std::string_view name) const;

    // An existing regular file (links followed) this user may execute.
    static bool isExecutableFile(const std::string& path);
};

}  // namespace ferrow
