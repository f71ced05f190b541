#include "platform/Watchdog.hpp"

#include <fcntl.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/AppPaths.hpp"

namespace ferrow::Watchdog {

namespace {

// The pgrep pattern matching exactly `name` as a shell word: the pattern
// characters of an extended regular expression are escaped (a leading "-"
// as a bracket, so it is not read as an option), and the word is quoted
// unless it is plain.
std::string processPattern(std::string_view name) {
    std::string pattern;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (i == 0 && c == '-') {
            pattern += "[-]";
            continue;
        }
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    const bool plain = !pattern.empty() && pattern.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                                     "abcdefghijklmnopqrstuvwxyz"
                                                                     "0123456789_-") == std::string::npos;
    if (plain) return pattern;
    std::string quoted = "'";
    for (char c : pattern) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

}  // namespace

std::filesystem::path scriptPath(const std::filesystem::path& home) { return AppPaths::controlFolder(home) / "watchdog.sh"; }

std::filesystem::path quitFlagPath(const std::filesystem::path& home) { return AppPaths::controlFolder(home) / "quit-by-user"; }

std::string script(std::string_view process) {
    std::string s;
    s += "#!/bin/sh\n";
    s += "# Ferrow watchdog — relaunches the app when it is not running (see Watchdog). Safe to run every minute.\n";
    s += "APP=\"${FR_WD_APP:-/usr/bin/ferrow}\"\n";
    s += "FLAG=\"${FR_WD_FLAG:-${XDG_DATA_HOME:-$HOME/.local/share}/ferrow/quit-by-user}\"\n";
    s += "say() { echo \"ferrow watchdog: $*\"; }\n";
    // A removed package leaves the user's timer enabled: it ends here.
    s += "if [ ! -e \"$APP\" ]; then\n";
    s += "  say \"$APP is gone — the watchdog ends and disables itself\"\n";
    s += "  [ -z \"$FR_WD_TIMER\" ] || \"${FR_WD_SYSTEMCTL:-/usr/bin/systemctl}\" --user disable --now \"$FR_WD_TIMER\"\n";
    s += "  exit 0\n";
    s += "fi\n";
    // Only a graphical session can show the application: a Wayland socket
    // or an X display that is there now. A login by SSH or on a console, or
    // a session whose display is not known yet, waits for the next run.
    s += "SHOWN=\n";
    s += "if [ -n \"$WAYLAND_DISPLAY\" ]; then\n";
    s += "  case \"$WAYLAND_DISPLAY\" in /*) SOCKET=\"$WAYLAND_DISPLAY\" ;; *) SOCKET=\"$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY\" ;; esac\n";
    s += "  [ -S \"$SOCKET\" ] && SHOWN=\"Wayland display $WAYLAND_DISPLAY\"\n";
    s += "fi\n";
    s += "if [ -z \"$SHOWN\" ] && [ -n \"$DISPLAY\" ]; then\n";
    s += "  case \"$DISPLAY\" in\n";
    s += "    :*) N=\"${DISPLAY#:}\"; [ -S \"${FR_WD_X11:-/tmp/.X11-unix}/X${N%%.*}\" ] && SHOWN=\"X display $DISPLAY\" ;;\n";
    s += "    *) SHOWN=\"X display $DISPLAY\" ;;\n";
    s += "  esac\n";
    s += "fi\n";
    s += "if [ -z \"$SHOWN\" ]; then\n";
    s += "  say \"not started — no graphical session (WAYLAND_DISPLAY='$WAYLAND_DISPLAY', DISPLAY='$DISPLAY'); "
         "looks again at the next run\"\n";
    s += "  exit 0\n";
    s += "fi\n";
    // A socket file stays behind when its server is killed: the program
    // itself connects to the display before it is started on it.
    s += "if [ -f \"$APP\" ] && [ -x \"$APP\" ] && ! WHY=\"$(\"$APP\" --check-session 2>&1 </dev/null)\"; then\n";
    s += "  say \"not started — no graphical session answers on the $SHOWN ($WHY); looks again at the next run\"\n";
    s += "  exit 0\n";
    s += "fi\n";
    // This user's copy only: another user's on the same machine is theirs.
    s += "if \"${FR_WD_PGREP:-/usr/bin/pgrep}\" -u \"$(/usr/bin/id -u)\" -x " + processPattern(process) +
         " >/dev/null 2>&1; then\n";
    s += "  say \"not started — it is running\"\n";
    s += "  exit 0\n";
    s += "fi\n";
    s += "if [ -n \"$(/usr/bin/find \"$FLAG\" -mmin -" + std::to_string(quitHoldMinutes) + " 2>/dev/null)\" ]; then\n";
    s += "  say \"not started — quit by the user less than 12 hours ago ($FLAG)\"\n";
    s += "  exit 0\n";
    s += "fi\n";
    s += "say \"starting $APP on the $SHOWN\"\n";
    s += "exec \"${FR_WD_OPEN:-/usr/bin/setsid}\" -f \"$APP\"\n";
    return s;
}

bool environmentChanged(const std::optional<std::string>& lastOS, const std::string& os,
                        const std::optional<std::string>& lastBuild, const std::string& build) {
    if (!lastOS || !lastBuild) return true;
    return *lastOS != os || *lastBuild != build;
}

Result<void> writeQuitMarker(const std::filesystem::path& home) {
    const auto marker = quitFlagPath(home);
    std::error_code ec;
    std::filesystem::create_directories(marker.parent_path(), ec);
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return Error::fromErrno(marker.string());
    // An existing marker keeps its content; only its time matters.
    const bool touched = ::futimens(fd, nullptr) == 0;
    const int touchError = errno;
    ::close(fd);
    if (!touched) return Error::fromErrno(touchError, marker.string());
    return {};
}

}  // namespace ferrow::Watchdog
