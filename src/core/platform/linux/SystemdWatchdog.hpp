#pragma once
// The watchdog on Linux: a systemd user timer that starts a oneshot service
// every minute (and at login), which runs the watchdog script with /bin/sh.
// The launch agent's counterpart; written and removed by the same code.
//
// The script tests that the application exists and opens it with
// FR_WD_OPEN; here the service points FR_WD_APP at the application's
// executable (a removed package then relaunches nothing, and the script
// disables the timer FR_WD_TIMER), FR_WD_FLAG at the quit marker this
// process writes, and FR_WD_OPEN at a small launcher beside the script,
// which starts the executable detached from the service, in a scope unit of
// its own (systemd-run --user --scope; FR_WD_SYSTEMD_RUN names another
// systemd-run). What the script
// says of each run goes to the user's journal (journalctl --user -u
// com.brantwell.ferrow.watchdog).

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "foundation/Result.hpp"

namespace ferrow::SystemdWatchdog {

// "com.brantwell.ferrow.watchdog.service" and ".timer".
std::string serviceName();
std::string timerName();

// The configuration folder of AppPaths for the home ($XDG_CONFIG_HOME, else
// home/.config) + "systemd/user".
std::filesystem::path unitFolder(const std::filesystem::path& home);
// The launcher beside the watchdog script: "watchdog-open.sh".
std::filesystem::path launcherPath(const std::filesystem::path& home);

// The name Linux gives the process of the executable, which the watchdog
// script looks for: its file name, cut to the kernel's 15 bytes.
std::string processName(const std::filesystem::path& appExecutable);

// The unit and launcher texts. Empty when a path cannot be written into a
// unit file safely (it holds a line break or a NUL).
std::string serviceUnit(const std::filesystem::path& home, const std::filesystem::path& appExecutable);
std::string timerUnit();
std::string launcherScript(const std::filesystem::path& appExecutable);

// Writes the script, the launcher and both units, then asks systemd to load
// them and start the timer. When systemctl --user cannot be reached (no user
// session bus), the files stay written and the error says so. The error's
// message is for the log. Asking `stop` to stop ends a waiting systemctl.
[[nodiscard]] Result<void> install(const std::filesystem::path& home, const std::filesystem::path& appExecutable,
                                   const std::string& systemctl = "/usr/bin/systemctl", std::stop_token stop = {});

// Stops and disables the timer (when systemd answers) and removes every file
// install wrote.
[[nodiscard]] Result<void> remove(const std::filesystem::path& home, const std::string& systemctl = "/usr/bin/systemctl",
                                  std::stop_token stop = {});

// True when "systemctl --user is-active" says the timer runs (8 s at most).
bool timerIsActive(const std::string& systemctl = "/usr/bin/systemctl", std::stop_token stop = {});

// True when any of the files install writes is missing or differs from what
// install would write now (moved executable, other home, older text).
bool needsInstall(const std::filesystem::path& home, const std::filesystem::path& appExecutable);

// On the output of "systemctl --user show <service> -p LoadState -p Result":
// broken when the unit is not loaded or its last run did not succeed.
bool unitIsBroken(std::string_view showOutput);

}  // namespace ferrow::SystemdWatchdog
