#pragma once
// Starting at login and the watchdog. On Linux the login item is an XDG
// autostart entry ("ferrow.desktop" in the autostart folder of the user's
// configuration), and the watchdog is a systemd user timer that runs the
// watchdog script every minute. The quit marker, an empty file whose age
// tells the watchdog that the user quit, is written and removed here too.
// Nothing here logs: the callers log the sentences it answers.

#include <filesystem>
#include <optional>
#include <string>

namespace ferrow {

// Installs and removes the watchdog; the systemd one in use, a recording
// fake in tests.
class WatchdogService {
public:
    struct Result {
        bool ok = false;
        std::string message;  // what went wrong; empty when ok
    };
    virtual ~WatchdogService() = default;
    // The files are current and the timer is loaded: nothing to do.
    virtual bool isCurrent() = 0;
    virtual Result install() = 0;
    virtual Result remove() = 0;
};

// The systemd user timer of platform/SystemdWatchdog.
class SystemdWatchdogService : public WatchdogService {
public:
    SystemdWatchdogService(std::filesystem::path home, std::filesystem::path executable,
                           std::string systemctl = "/usr/bin/systemctl");
    bool isCurrent() override;
    Result install() override;
    Result remove() override;

private:
    std::filesystem::path home_, executable_;
    std::string systemctl_;
};

class LoginItem {
public:
    struct Setup {
        std::filesystem::path home;
        std::filesystem::path configHome;  // $XDG_CONFIG_HOME, else home/.config
        std::filesystem::path executable;  // empty when unknown
        bool sandboxed = false;
        WatchdogService* watchdog = nullptr;
    };
    explicit LoginItem(Setup setup);

    // The setup of this process (home, configuration folder, executable).
    static Setup forProcess(WatchdogService* watchdog);

    static std::filesystem::path autostartFile(const std::filesystem::path& configHome);
    // The entry's text; empty when the path cannot be written into one safely.
    static std::string desktopEntry(const std::filesystem::path& executable);

    // The user quit: the watchdog leaves the application closed for 12 hours.
    // Nothing in a sandboxed run.
    void markUserQuit() const;
    void clearUserQuit() const;

    // "off", "enabled", "unavailable (not running from the app bundle)".
    std::string statusText() const;
    bool enabled() const;
    // The entry is there but the desktop's startup settings switched it off
    // (Hidden=true or X-GNOME-Autostart-enabled=false): the pilot's choice.
    bool switchedOffByDesktop() const;
    // Writes or removes the autostart entry and installs or removes the
    // watchdog to match, even when the entry could not be changed. None on
    // success, else the error.
    std::optional<std::string> set(bool on) const;
    // Rewrites an enabled entry that points at another copy of the
    // application, or after an update; a sentence for the log when it acted.
    std::optional<std::string> selfHeal(bool environmentChanged) const;
    // None when the watchdog is in place (or in a sandboxed run), else a sentence.
    std::optional<std::string> installWatchdog() const;
    void removeWatchdog() const;

private:
    std::optional<std::string> writeEntry() const;
    std::optional<std::string> removeEntry() const;

    Setup setup_;
};

}  // namespace ferrow
