#pragma once
// Starting at login and the watchdog. On Linux the login item is an XDG
// autostart entry named after the application id
// ("com.brantwell.ferrow.desktop" in the autostart folder of the user's
// configuration; earlier versions' "ferrow.desktop" still counts, and is
// replaced when the entry is written again), and the watchdog is a systemd user timer that runs the
// watchdog script every minute. The quit marker, an empty file whose age
// tells the watchdog that the user quit, is written and removed here too.
// Nothing here logs: the callers log the sentences it answers.
//
// The watchdog is the platform's WatchdogService (WatchdogService::ofSystem).
// Both point at the program that runs now: the installed one when Ferrow runs
// installed, the build tree's only when it runs from there. The watchdog's
// systemctl calls may wait up to 30 s; with a BackgroundWork in the setup
// they run there, never on the main thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "foundation/Result.hpp"
#include "platform/WatchdogService.hpp"

namespace ferrow {

class BackgroundWork;

class LoginItem {
public:
    struct Setup {
        std::filesystem::path home;
        std::filesystem::path configHome;  // $XDG_CONFIG_HOME, else home/.config
        std::filesystem::path executable;  // empty when unknown
        bool sandboxed = false;
        WatchdogService* watchdog = nullptr;
        // Where the watchdog's work runs; none: on the calling thread. Both
        // must outlive the LoginItem's use, the work ending first.
        BackgroundWork* background = nullptr;
    };
    explicit LoginItem(Setup setup);

    // The setup of this process (home, configuration folder, executable).
    static Setup forProcess(WatchdogService* watchdog);

    // The program to start, from the link /proc/self/exe reads: the path of
    // the running program, less the " (deleted)" the kernel adds once a
    // package update has replaced the file (the path then names the new
    // program). Empty for an empty link.
    static std::filesystem::path programFromLink(const std::string& link);

    static std::filesystem::path autostartFile(const std::filesystem::path& configHome);
    // The name earlier versions gave the entry.
    static std::filesystem::path formerAutostartFile(const std::filesystem::path& configHome);
    // The entry's text, with the application's icon and a TryExec that keeps
    // the desktop from starting a program that is gone; empty when the path
    // cannot be written into one safely.
    static std::string desktopEntry(const std::filesystem::path& executable);

    // The user quit: the watchdog leaves the application closed for 12 hours.
    // Nothing in a sandboxed run. Fails when the marker cannot be written.
    [[nodiscard]] Result<void> markUserQuit() const;
    void clearUserQuit() const;

    // "off", "enabled", "unavailable (not running from the app bundle)".
    std::string statusText() const;
    bool enabled() const;
    // The entry is there but the desktop's startup settings switched it off
    // (Hidden=true or X-GNOME-Autostart-enabled=false): the pilot's choice.
    bool switchedOffByDesktop() const;
    // Writes or removes the autostart entry and installs or removes the
    // watchdog to match (in the background when there is one), even when the
    // entry could not be changed. None on success, else the entry's error;
    // `watchdogDone` gets the watchdog's answer as installWatchdogThen and
    // removeWatchdogThen give it.
    std::optional<std::string> set(bool on,
                                   std::function<void(std::optional<std::string>)> watchdogDone = {}) const;
    // Rewrites an enabled entry that points at another copy of the
    // application, or after an update; a sentence for the log when it acted.
    std::optional<std::string> selfHeal(bool environmentChanged) const;
    // None when the watchdog is in place (or in a sandboxed run), else a sentence.
    std::optional<std::string> installWatchdog(std::stop_token stop = {}) const;
    // The same in the background when there is one: `done` gets the answer on
    // the main thread (at once without a background).
    void installWatchdogThen(std::function<void(std::optional<std::string>)> done) const;
    // Removes the watchdog: none when it is gone (or in a sandboxed run),
    // else a sentence.
    std::optional<std::string> removeWatchdog(std::stop_token stop = {}) const;
    // The same in the background when there is one, answering as
    // installWatchdogThen does.
    void removeWatchdogThen(std::function<void(std::optional<std::string>)> done) const;

private:
    // The entry there is: this version's, else an earlier version's, else
    // where this version's goes.
    std::filesystem::path entryFile() const;
    std::optional<std::string> writeEntry() const;
    std::optional<std::string> removeEntry() const;

    Setup setup_;
};

}  // namespace ferrow
