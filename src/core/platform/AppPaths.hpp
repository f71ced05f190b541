#pragma once
// Where the application keeps its settings, data, logs and runtime files,
// and whether this process is a sandboxed run. One place decides it for
// every part of the app:
//
//   normal run     settings  $XDG_CONFIG_HOME/ferrow        (~/.config/ferrow): prefs.json
//                  support   $XDG_DATA_HOME/ferrow          (~/.local/share/ferrow)
//                  logs      $XDG_STATE_HOME/ferrow/logs    (~/.local/state/ferrow/logs):
//                            the runs' logs and the app's own, ferrow.log
//                  runtime   $XDG_RUNTIME_DIR/ferrow when set, else the control folder:
//                            the instance lock and the second-launch socket
//   sandboxed run  settings and support  $FERROW_HOME/Application Support/ferrow
//   (FERROW_HOME   logs                  $FERROW_HOME/Logs/ferrow
//    present)
//
// The quit marker and the watchdog script live in the normal support folder
// (the control folder), sandboxed run or not. The default local copy folder
// is the user's videos folder (xdg-user-dir VIDEOS, else ~/Videos) + "Ferrow".
// Neither folder is created here.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "foundation/Result.hpp"

namespace ferrow {

struct AppPaths {
    std::filesystem::path support{};  // databases, ledgers, staging defaults
    std::filesystem::path logs{};     // the runs' .log and .jsonl files
    // The folder of the settings file "prefs.json". Empty (paths made by hand,
    // as tests do): the support folder holds it.
    std::filesystem::path settings{};

    // The application's own log (what the in-app log shows, kept after the
    // window is gone): "ferrow.log" in the logs folder.
    [[nodiscard]] std::filesystem::path appLog() const { return logs / "ferrow.log"; }

    // The folder of "prefs.json": `settings`, else `support`.
    [[nodiscard]] const std::filesystem::path& settingsFolder() const { return settings.empty() ? support : settings; }

    // The values the decision reads, taken from a process environment.
    struct Environment {
        std::optional<std::string> ferrowHome{};  // FERROW_HOME
        std::optional<std::string> xdgDataHome{};
        std::optional<std::string> xdgStateHome{};
        std::filesystem::path home{};  // $HOME, else the password database's entry
        std::optional<std::string> xdgConfigHome{};
        std::optional<std::string> xdgRuntimeDir{};
        static Environment ofProcess();
    };

    // The folders for an environment. An XDG variable that is empty or not an
    // absolute path counts as unset (as the XDG base directory rules say).
    static AppPaths resolve(const Environment& env);

    // The paths of this process, decided once on first use.
    static const AppPaths& current();

    // FERROW_HOME is present, whatever its value (read on every call).
    static bool isSandboxedRun();

    // The folder of the quit marker and the watchdog script for a home
    // folder: the normal support folder.
    static std::filesystem::path controlFolder(const Environment& env);
    static std::filesystem::path controlFolder(const std::filesystem::path& home);

    // The folder of the instance lock and its socket: $XDG_RUNTIME_DIR/ferrow
    // when that is an absolute path, else the control folder.
    static std::filesystem::path runtimeFolder(const Environment& env);

    // The user's configuration folder: $XDG_CONFIG_HOME when it is an
    // absolute path, else home/.config. The settings, the autostart entry and
    // the watchdog's systemd units live below it.
    static std::filesystem::path configFolder(const Environment& env);
    // The same for a home folder, with XDG_CONFIG_HOME of this process.
    static std::filesystem::path configFolder(const std::filesystem::path& home);

    // Moves "prefs.json" from the support folder, where earlier versions kept
    // it, to the settings folder, once: only when the settings folder has
    // none and the support folder has one, and never in a sandboxed run
    // (whose folders are one). The copy is written to a temporary file,
    // flushed, and linked into place without replacing anything; only then
    // is the old file removed. On any failure the old file stays where it
    // was and the error says what failed. Gives the path moved to, or none
    // when there was nothing to move.
    [[nodiscard]] Result<std::optional<std::filesystem::path>> moveSettingsFromSupport() const;

    // The user's videos folder: what `xdgUserDir VIDEOS` prints, unless it
    // fails or prints nothing usable (not an absolute path, or home itself,
    // which is how the tool answers for a folder that is not set up); then
    // home/Videos. Runs a process: never on the main thread.
    static std::filesystem::path videosFolder(const std::filesystem::path& home,
                                              const std::string& xdgUserDir = "/usr/bin/xdg-user-dir",
                                              std::stop_token stop = {});
    // The folder a fresh local copy is offered: videos + "Ferrow".
    static std::filesystem::path localCopyFolder(const std::filesystem::path& videos) { return videos / "Ferrow"; }
    // What the videos folder is taken to be until the tool has answered.
    static std::filesystem::path videosFallback(const std::filesystem::path& home) { return home / "Videos"; }
};

}  // namespace ferrow
