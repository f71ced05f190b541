#pragma once
// The watchdog agent: a small POSIX shell script (/bin/sh) run every minute
// that relaunches the application unless it is not installed (its path
// FR_WD_APP is gone: the script then disables its timer FR_WD_TIMER, when
// given, and ends), no graphical session can show it (no Wayland socket or
// X display is there), this user runs it already, or the user quit it within
// the last 12 hours. Each run says on its output why it did or did not start
// the application.
// This holds the script and the test that decides whether to reinstall it;
// the Linux service that runs the script lives in
// platform/linux/SystemdWatchdog, the Mac's launch agent in
// platform/mac/LaunchAgent.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Result.hpp"

namespace ferrow::Watchdog {

inline constexpr std::string_view label = "com.brantwell.ferrow.watchdog";
inline constexpr int interval = 60;          // seconds between runs of the script
inline constexpr int quitHoldMinutes = 720;  // a younger quit marker keeps the app closed

// "watchdog.sh" in the control folder of AppPaths for this home.
std::filesystem::path scriptPath(const std::filesystem::path& home);
// "quit-by-user" in the control folder of AppPaths for this home; its modification
// time is what counts.
std::filesystem::path quitFlagPath(const std::filesystem::path& home);

// The script. FR_WD_APP, FR_WD_FLAG, FR_WD_PGREP and FR_WD_OPEN replace the
// application path (/usr/bin/ferrow), the marker path and the two tools
// (pgrep; setsid, which the script runs as `OPEN -f APP`); FR_WD_TIMER names
// the timer to disable once the application is gone, FR_WD_SYSTEMCTL the
// tool that does it, FR_WD_X11 the folder of the X server sockets.
// `process` is the name of the running application's process, matched
// exactly and literally among this user's processes.
std::string script(std::string_view process);

// True unless both recorded values are present and equal the current ones.
bool environmentChanged(const std::optional<std::string>& lastOS, const std::string& os,
                        const std::optional<std::string>& lastBuild, const std::string& build);

// Writes (or refreshes) the quit marker, so that the script leaves the
// application closed for the next 12 hours. Fails when it cannot be written.
[[nodiscard]] Result<void> writeQuitMarker(const std::filesystem::path& home);

}  // namespace ferrow::Watchdog
