/*
 * Installs, removes and checks a systemd user timer that regularly runs a watchdog script, which
 * relaunches the application. Four files belong together: the script, a launcher, a service unit
 * and a timer unit. Their texts are generated from the home folder and the application's path, and
 * the same generators serve both writing them and testing whether the files on disk are current.
 * Changes to the units reach systemd through `systemctl --user`, so installing writes first and
 * reloads afterwards.
 */
#include "platform/linux/SystemdWatchdog.hpp"

#include <sys/stat.h>

#include <vector>

#include "foundation/ProcessRunner.hpp"
#include "foundation/SafeWrite.hpp"
#include "platform/AppPaths.hpp"
#include "platform/Watchdog.hpp"

namespace ferrow::SystemdWatchdog {

namespace {

// Quoting below escapes special characters but not line breaks, which would end a line of a unit
// file early, nor zero bytes. Paths holding either are refused before any text is built.
bool writable(std::string_view text) {
    return text.find('\n') == std::string_view::npos && text.find('\r') == std::string_view::npos &&
           text.find('\0') == std::string_view::npos;
}

// A double-quoted word of a unit file: backslash and quote escaped, "%"
// doubled (specifiers); with `forExec`, "$" doubled (variable expansion).
std::string unitQuoted(std::string_view text, bool forExec) {
    // With `forExec`, the text a"b%$ becomes "a\"b%%$$", outer quotes included.
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '%') out += '%';
        if (forExec && c == '$') out += '$';
        out += c;
    }
    return out + "\"";
}

// A single-quoted shell word.
std::string shellQuoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped
        // quote added and the word opened again: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

ProcessResult systemctlUser(const std::string& systemctl, const std::vector<std::string>& args, std::stop_token stop,
                            double seconds = 30) {
    std::vector<std::string> all{"--user"};
    all.insert(all.end(), args.begin(), args.end());
    ProcessOptions options;
    // Error output is merged into the standard output, which is why callers look for the message
    // in stdoutText first and use stderrText if that is empty.
    options.mergeStderr = true;
    options.stop = std::move(stop);
    return ProcessRunner::run(systemctl, all, seconds, options);
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text;
}

// The mode is set after the write, on the finished file; a failure of either step counts as
// failure.
bool writeExecutable(const std::string& text, const std::filesystem::path& file) {
    if (!SafeWrite::atomic(text, file)) return false;
    return ::chmod(file.c_str(), 0755) == 0;
}

struct Files {
    std::filesystem::path script, launcher, service, timer;
};

Files filesOf(const std::filesystem::path& home) {
    return {Watchdog::scriptPath(home), launcherPath(home), unitFolder(home) / serviceName(),
            unitFolder(home) / timerName()};
}

// A missing or unreadable file counts as different, so needsInstall() asks for an installation.
bool sameContent(const std::filesystem::path& file, const std::string& expected) {
    const auto read = SafeWrite::readFile(file);
    return read.status == SafeWrite::ReadStatus::ok && read.bytes == expected;
}

}  // namespace

std::string serviceName() { return std::string(Watchdog::label) + ".service"; }
std::string timerName() { return std::string(Watchdog::label) + ".timer"; }

std::filesystem::path unitFolder(const std::filesystem::path& home) {
    return AppPaths::configFolder(home) / "systemd/user";
}

std::filesystem::path launcherPath(const std::filesystem::path& home) {
    return Watchdog::scriptPath(home).parent_path() / "watchdog-open.sh";
}

// Linux keeps at most 15 bytes of a process name, so the file name is cut to match:
// "ferrow-application" becomes "ferrow-applicat". The cut counts bytes, not characters.
std::string processName(const std::filesystem::path& appExecutable) {
    constexpr std::size_t kCommBytes = 15;
    return appExecutable.filename().string().substr(0, kCommBytes);
}

std::string serviceUnit(const std::filesystem::path& home, const std::filesystem::path& appExecutable) {
    const std::string script = Watchdog::scriptPath(home).string();
    const std::string app = appExecutable.string();
    const std::string launcher = launcherPath(home).string();
    const std::string flag = Watchdog::quitFlagPath(home).string();
    // An empty text is the error signal here and in launcherScript(); install() checks for it
    // before it writes anything.
    if (!writable(script) || !writable(app) || !writable(launcher) || !writable(flag)) return {};
    std::string s;
    s += "[Unit]\n";
    s += "Description=Ferrow watchdog: relaunches Ferrow when it is not running\n";
    s += "\n";
    s += "[Service]\n";
    s += "Type=oneshot\n";
    // The relaunched application must outlive this oneshot run.
    s += "KillMode=process\n";
    // No doubling of "$" in these lines: systemd expands variables in ExecStart= but not in
    // Environment=, where a doubled sign would stay in the value.
    s += "Environment=" + unitQuoted("FR_WD_APP=" + app, false) + "\n";
    s += "Environment=" + unitQuoted("FR_WD_OPEN=" + launcher, false) + "\n";
    // The marker the application writes, as its own environment placed it
    // (the manager's XDG_DATA_HOME may differ from the session's).
    s += "Environment=" + unitQuoted("FR_WD_FLAG=" + flag, false) + "\n";
    s += "Environment=" + unitQuoted("FR_WD_TIMER=" + timerName(), false) + "\n";
    s += "ExecStart=/bin/sh " + unitQuoted(script, true) + "\n";
    return s;
}

std::string timerUnit() {
    std::string s;
    s += "[Unit]\n";
    s += "Description=Runs the Ferrow watchdog every minute\n";
    // Where the desktop starts the graphical session's target, the first run
    // waits for it; the script itself checks for a display on every run.
    s += "After=graphical-session.target\n";
    s += "\n";
    s += "[Timer]\n";
    // The two triggers need each other. This one causes the first run as soon as the timer starts;
    // the next counts from the service's last activation and would have nothing to count from
    // without it.
    s += "OnActiveSec=0\n";
    s += "OnUnitActiveSec=" + std::to_string(Watchdog::interval) + "s\n";
    // The default accuracy of systemd timers is one minute, which could delay a run by that much.
    s += "AccuracySec=1s\n";
    s += "Unit=" + serviceName() + "\n";
    s += "\n";
    s += "[Install]\n";
    // Gives `systemctl enable` a target to link the timer into, so that it starts again with the
    // user's next session.
    s += "WantedBy=timers.target\n";
    return s;
}

std::string launcherScript(const std::filesystem::path& appExecutable) {
    if (!writable(appExecutable.string())) return {};
    std::string s;
    s += "#!/bin/sh\n";
    s += "# Starts Ferrow for the watchdog in a session and a scope unit of its own: it\n";
    s += "# outlives the watchdog's run, and systemd counts it as an application, not as a\n";
    s += "# leftover of the watchdog's service. What it prints goes to the user's journal.\n";
    // "setsid -f" forks, so the launcher returns without waiting for the application. The "--"
    // ends the options of systemd-run, and what follows is taken as the command even if it begins
    // with a dash. FR_WD_SYSTEMD_RUN can name another program in place of systemd-run.
    s += "exec /usr/bin/setsid -f \"${FR_WD_SYSTEMD_RUN:-/usr/bin/systemd-run}\" --user --scope --quiet --collect "
         "--slice=app.slice '--description=Ferrow, started by its watchdog' -- " +
         shellQuoted(appExecutable.string()) + " </dev/null\n";
    return s;
}

// Prepares and checks the texts that depend on the paths before the first write, so a bad path
// leaves no files behind. After a later failure the files stay: an error from systemctl means
// written but not started.
Result<void> install(const std::filesystem::path& home, const std::filesystem::path& appExecutable,
                     const std::string& systemctl, std::stop_token stop) {
    const std::string service = serviceUnit(home, appExecutable);
    const std::string launcher = launcherScript(appExecutable);
    if (service.empty() || launcher.empty())
        return Error{0, "the watchdog was not installed — a path holds a line break"};
    const std::string process = processName(appExecutable);
    if (process.empty()) return Error{0, "the watchdog was not installed — the application path names no file"};
    const Files files = filesOf(home);
    if (!writeExecutable(Watchdog::script(process), files.script) || !writeExecutable(launcher, files.launcher) ||
        !SafeWrite::atomic(service, files.service) || !SafeWrite::atomic(timerUnit(), files.timer))
        return Error{0, "the watchdog files could not be written"};

    // systemd must read the new unit files before it can enable the timer, so the reload comes
    // first.
    const ProcessResult reload = systemctlUser(systemctl, {"daemon-reload"}, stop);
    if (!reload.ok())
        return Error{0, "systemctl --user is not available — the watchdog is written but not started: " +
                           trimmed(reload.stdoutText.empty() ? reload.stderrText : reload.stdoutText)};
    const ProcessResult enable = systemctlUser(systemctl, {"enable", "--now", timerName()}, stop);
    if (!enable.ok())
        return Error{0, "the watchdog timer could not be started: " +
                           trimmed(enable.stdoutText.empty() ? enable.stderrText : enable.stdoutText)};
    return {};
}

Result<void> remove(const std::filesystem::path& home, const std::string& systemctl, std::stop_token stop) {
    // Comes before the deletion because systemctl needs the unit file to stop the timer and remove
    // its links. The outcome is kept for later: the files are deleted even if systemctl fails.
    const ProcessResult disable = systemctlUser(systemctl, {"disable", "--now", timerName()}, stop);
    const Files files = filesOf(home);
    bool removed = true;
    for (const auto& file : {files.timer, files.service, files.launcher, files.script}) {
        std::error_code ec;
        // A file that does not exist sets no error, so removing twice works. One failure does not
        // stop the loop, and the remaining files are still tried.
        std::filesystem::remove(file, ec);
        if (ec) removed = false;
    }
    if (disable.ok()) (void)systemctlUser(systemctl, {"daemon-reload"}, stop);
    // A file that stayed behind is reported ahead of a systemctl failure when both happened.
    if (!removed) return Error{0, "the watchdog files could not all be removed"};
    if (!disable.ok())
        return Error{0, "systemctl --user is not available — the watchdog files are removed: " +
                           trimmed(disable.stdoutText.empty() ? disable.stderrText : disable.stdoutText)};
    return {};
}

// False covers an inactive timer as well as a systemctl that fails or does not finish within 8
// seconds.
bool timerIsActive(const std::string& systemctl, std::stop_token stop) {
    return systemctlUser(systemctl, {"is-active", "--quiet", timerName()}, std::move(stop), 8).ok();
}

// Compares the files with what install() would write now, so a moved application or a changed
// template calls for a new installation. It does not ask whether the timer is running;
// timerIsActive() does that.
bool needsInstall(const std::filesystem::path& home, const std::filesystem::path& appExecutable) {
    const Files files = filesOf(home);
    return !sameContent(files.script, Watchdog::script(processName(appExecutable))) ||
           !sameContent(files.launcher, launcherScript(appExecutable)) ||
           !sameContent(files.service, serviceUnit(home, appExecutable)) ||
           !sameContent(files.timer, timerUnit());
}

// Expects lines of the form key=value. "LoadState=not-found" or "Result=exit-code" means broken,
// while other keys are ignored. Empty output gives false, so a caller cannot take false as proof
// that the unit exists.
bool unitIsBroken(std::string_view showOutput) {
    std::string_view rest = showOutput;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // Without this, "LoadState=loaded" followed by a carriage return would differ from the
        // expected text and count as broken.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with("LoadState=") && line != "LoadState=loaded") return true;
        if (line.starts_with("Result=") && line != "Result=success") return true;
    }
    return false;
}

}  // namespace ferrow::SystemdWatchdog
