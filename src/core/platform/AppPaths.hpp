#pragma once
// Where the application keeps its data and its logs, and whether this process
// is a sandboxed run. One place decides it for every part of the app:
//
//   normal run     support  $XDG_DATA_HOME/ferrow   (~/.local/share/ferrow)
//                  logs     $XDG_STATE_HOME/ferrow/logs (~/.local/state/ferrow/logs)
//   sandboxed run  support  $FERROW_HOME/Application Support/ferrow
//   (FERROW_HOME   logs     $FERROW_HOME/Logs/ferrow
//    non-empty)
//
// The instance lock, the quit marker and the watchdog script live in the
// normal support folder (the control folder), sandboxed run or not.
// Neither folder is created here.

#include <filesystem>
#include <optional>
#include <string>

namespace ferrow {

struct AppPaths {
    std::filesystem::path support;  // prefs.json, databases, ledgers, staging defaults
    std::filesystem::path logs;     // the runs' .log and .jsonl files

    // The values the decision reads, taken from a process environment.
    struct Environment {
        std::optional<std::string> ferrowHome;  // FERROW_HOME
        std::optional<std::string> xdgDataHome;
        std::optional<std::string> xdgStateHome;
        std::filesystem::path home;  // $HOME, else the password database's entry
        static Environment ofProcess();
    };

    // The folders for an environment. An XDG variable that is empty or not an
    // absolute path counts as unset (as the XDG base directory rules say).
    static AppPaths resolve(const Environment& env);

    // The paths of this process, decided once on first use.
    static const AppPaths& current();

    // FERROW_HOME is present, whatever its value (read on every call).
    static bool isSandboxedRun();

    // The folder of the instance lock, the quit marker and the watchdog
    // script for a home folder: the normal support folder.
    static std::filesystem::path controlFolder(const Environment& env);
    static std::filesystem::path controlFolder(const std::filesystem::path& home);

    // The user's configuration folder for a home folder: $XDG_CONFIG_HOME
    // when it is an absolute path, else home/.config. The autostart entry
    // and the watchdog's systemd units live below it.
    static std::filesystem::path configFolder(const std::filesystem::path& home);
};

}  // namespace ferrow
