/*
 * Keeps a desktop autostart entry and the watchdog in step with whether the user wants the
 * application started at login. The entry's text is built from the executable's path alone, so
 * comparing the file with freshly built text shows whether it is out of date. Reads go through one
 * lookup that accepts the current or the former file name, while writes go to the current name and
 * then drop the former. Changes to the entry happen at once on the calling thread; watchdog work
 * can be handed to a background, and its answer arrives through a callback. In a sandboxed run the
 * entry and the watchdog are left alone.
 */
#include "app/owner/LoginItem.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/base/BackgroundWork.hpp"
#include "foundation/SafeWrite.hpp"
#include "platform/AppPaths.hpp"
#include "platform/Watchdog.hpp"

namespace fs = std::filesystem;

namespace ferrow {

namespace {

// None when the file cannot be opened; an empty file gives an empty string, so callers can tell
// the two apart.
std::optional<std::string> readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One argument of an entry's Exec key: quoted, with the characters the
// desktop entry rules reserve escaped, then escaped again as a string value.
std::string execArgument(const std::string& arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    // The second pass doubles the backslashes the first one added, and doubles % because Exec
    // treats it as the start of a field code. A path /opt/a$b becomes "/opt/a\$b" and then
    // "/opt/a\\$b", quotes included.
    for (char c : quoted) {
        if (c == '\\') out += "\\\\";
        else if (c == '%') out += "%%";
        else out += c;
    }
    return out;
}

// A string value of an entry: backslash escaped.
std::string stringValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

std::optional<std::string> execLine(const std::string& text) {
    // The leading newline keeps the search from matching inside "TryExec=".
    const auto at = text.find("\nExec=");
    if (at == std::string::npos) return std::nullopt;
    const auto end = text.find('\n', at + 1);
    // Leaves out both newlines: in "a\nExec=b\nc" the matches are at 1 and 8, so six characters
    // from 2 give "Exec=b". A last line without a newline runs to the end of the text.
    return text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

}  // namespace

// ---- the login item --------------------------------------------------------------

LoginItem::LoginItem(Setup setup) : setup_(std::move(setup)) {}

// Leaves `background` null: until the caller sets one, watchdog work runs on the calling thread.
LoginItem::Setup LoginItem::forProcess(WatchdogService* watchdog) {
    Setup s;
    s.home = AppPaths::Environment::ofProcess().home;
    s.configHome = AppPaths::configFolder(s.home);
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read the executable stays empty, and desktopEntry then refuses to
    // build an entry.
    if (!ec) s.executable = programFromLink(self.string());
    s.sandboxed = AppPaths::isSandboxedRun();
    s.watchdog = watchdog;
    return s;
}

fs::path LoginItem::programFromLink(const std::string& link) {
    constexpr std::string_view deleted = " (deleted)";
    if (link.ends_with(deleted)) return link.substr(0, link.size() - deleted.size());
    return link;
}

fs::path LoginItem::autostartFile(const fs::path& configHome) {
    return configHome / "autostart" / "com.brantwell.ferrow.desktop";
}

fs::path LoginItem::formerAutostartFile(const fs::path& configHome) { return configHome / "autostart" / "ferrow.desktop"; }

fs::path LoginItem::entryFile() const {
    const fs::path current = autostartFile(setup_.configHome);
    const fs::path former = formerAutostartFile(setup_.configHome);
    std::error_code ec;
    // symlink_status looks at the link itself, so an entry that is a dangling link still counts as
    // present.
    if (!fs::exists(fs::symlink_status(current, ec)) && fs::exists(fs::symlink_status(former, ec))) return former;
    return current;
}

std::string LoginItem::desktopEntry(const fs::path& executable) {
    const std::string exe = executable.string();
    // The explicit length 3 keeps the NUL in the set. A line break in the path would end the Exec
    // line and let the rest be read as further keys.
    if (exe.empty() || exe.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) return {};
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Ferrow\n"
           "Comment=Waits for the next memory card and offloads it\n"
           "Exec=" + execArgument(exe) + "\n"
           "TryExec=" + stringValue(exe) + "\n"
           "Icon=ferrow\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

Result<void> LoginItem::markUserQuit() const {
    if (setup_.sandboxed) return {};
    return Watchdog::writeQuitMarker(setup_.home);
}

void LoginItem::clearUserQuit() const {
    std::error_code ec;
    // A marker that is not there is no error to fs::remove, and any other failure is dropped, so a
    // launch is never held up by it.
    fs::remove(Watchdog::quitFlagPath(setup_.home), ec);
}

bool LoginItem::enabled() const {
    if (setup_.sandboxed) return false;  // a sandboxed run has no login item
    const auto text = readText(entryFile());
    if (!text) return false;
    // An entry the desktop's startup settings switched off.
    return text->find("\nHidden=true") == std::string::npos &&
           text->find("\nX-GNOME-Autostart-enabled=false") == std::string::npos;
}

bool LoginItem::switchedOffByDesktop() const {
    return !setup_.sandboxed && fs::exists(entryFile()) && !enabled();
}

// An enabled entry is reported as such even when the executable is unknown; the path matters here
// only once nothing is enabled.
std::string LoginItem::statusText() const {
    if (setup_.sandboxed) return "unavailable (a sandboxed run has no login item)";
    if (enabled()) return "enabled";
    if (setup_.executable.empty()) return "unavailable (not running from the app bundle)";
    return "off";
}

// Answers none on success, else a sentence. The former entry goes only after the new one is
// written, so a failed write leaves the old one still starting the application.
std::optional<std::string> LoginItem::writeEntry() const {
    const std::string entry = desktopEntry(setup_.executable);
    if (entry.empty()) return "the application's path cannot be written into an autostart entry";
    const fs::path file = autostartFile(setup_.configHome);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return "could not create " + file.parent_path().string() + ": " + ec.message();
    if (!SafeWrite::atomic(entry, file)) return "could not write " + file.string();
    // The entry of an earlier version, named otherwise, would start a second copy.
    fs::remove(formerAutostartFile(setup_.configHome), ec);
    return std::nullopt;
}

// Both names have to go, since entryFile falls back to the former one and enabled() would still
// find it. A file already absent counts as removed; the first real failure ends the loop.
std::optional<std::string> LoginItem::removeEntry() const {
    for (const fs::path& file : {autostartFile(setup_.configHome), formerAutostartFile(setup_.configHome)}) {
        std::error_code ec;
        fs::remove(file, ec);
        if (ec) return "could not remove " + file.string() + ": " + ec.message();
    }
    return std::nullopt;
}

std::optional<std::string> LoginItem::set(bool on,
                                          std::function<void(std::optional<std::string>)> watchdogDone) const {
    // A sandboxed run leaves the user's real login item as it is.
    if (setup_.sandboxed) {
        // The callback is answered here too, so a caller waiting for it is not left hanging.
        if (watchdogDone) watchdogDone(std::nullopt);
        return std::nullopt;
    }
    // The watchdog follows the wanted state even when the entry cannot.
    if (on) {
        const auto error = writeEntry();
        installWatchdogThen(std::move(watchdogDone));
        return error;
    }
    const auto error = removeEntry();
    removeWatchdogThen(std::move(watchdogDone));
    return error;
}

// Answers none when it left the entry alone. An entry the desktop switched off is not enabled, so
// it is never rewritten and that choice stands.
std::optional<std::string> LoginItem::selfHeal(bool environmentChanged) const {
    if (!enabled()) return std::nullopt;
    const std::string wanted = desktopEntry(setup_.executable);
    if (wanted.empty()) return std::nullopt;
    std::string reason;
    const fs::path file = entryFile();
    const auto text = readText(file);
    // Compares from the most specific cause to the least. A different Exec line means another
    // program; the same Exec with another Icon line, or the right text under the former name,
    // means an older version; identical text is rewritten only when the caller reports a change.
    if (!text || execLine(*text) != execLine(wanted)) reason = "the entry started another copy of the app";
    else if (*text != wanted || file != autostartFile(setup_.configHome))
        reason = "the entry was written by an older version";
    else if (environmentChanged) reason = "the system or the app was updated";
    else return std::nullopt;
    if (const auto error = writeEntry()) return "Start at Login: " + reason + " and re-registering it failed — " + *error;
    // statusText reads the entry again, so the sentence gives the state after the rewrite.
    return "Start at Login: " + reason + " — re-registered it (" + statusText() + ").";
}

std::optional<std::string> LoginItem::installWatchdog(std::stop_token stop) const {
    if (setup_.sandboxed || !setup_.watchdog) return std::nullopt;
    // A watchdog already in place is not installed again, which makes a call at every launch cheap
    // to repeat.
    if (setup_.watchdog->isCurrent(stop)) return std::nullopt;
    const auto installed = setup_.watchdog->install(stop);
    // A failure after a requested stop comes with the work being cut short, so it is not reported
    // as a problem.
    if (installed || stop.stop_requested()) return std::nullopt;
    return "Watchdog: " + installed.error().message;
}

void LoginItem::installWatchdogThen(std::function<void(std::optional<std::string>)> done) const {
    if (setup_.sandboxed || !setup_.watchdog) {
        if (done) done(std::nullopt);
        return;
    }
    // Without a background, `done` has already run when this method returns; callers must cope
    // with both orders.
    if (!setup_.background) {
        const auto problem = installWatchdog();
        if (done) done(problem);
        return;
    }
    // The job holds a copy of the setup: it may outlive this object, never
    // the watchdog service or the background that runs it.
    setup_.background->run<std::optional<std::string>>(
        [item = LoginItem(setup_)](std::stop_token stop) { return item.installWatchdog(stop); },
        [done = std::move(done)](std::optional<std::string> problem) {
            if (done) done(std::move(problem));
        });
}

std::optional<std::string> LoginItem::removeWatchdog(std::stop_token stop) const {
    if (setup_.sandboxed || !setup_.watchdog) return std::nullopt;
    const auto removed = setup_.watchdog->remove(stop);
    if (removed || stop.stop_requested()) return std::nullopt;
    return "Watchdog: " + removed.error().message;
}

void LoginItem::removeWatchdogThen(std::function<void(std::optional<std::string>)> done) const {
    // A sandboxed run or a missing service shares the direct path, because removeWatchdog answers
    // none for both without doing any work.
    if (setup_.sandboxed || !setup_.watchdog || !setup_.background) {
        const auto problem = removeWatchdog();
        if (done) done(problem);
        return;
    }
    // As in installWatchdogThen, the job holds a copy of the setup.
    setup_.background->run<std::optional<std::string>>(
        [item = LoginItem(setup_)](std::stop_token stop) { return item.removeWatchdog(stop); },
        [done = std::move(done)](std::optional<std::string> problem) {
            if (done) done(std::move(problem));
        });
}

}  // namespace ferrow
