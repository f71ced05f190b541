#pragma once
// Exactly one running copy of the application per home: an exclusive lock
// on a small file, held for the life of the process. A newer build takes
// over from an idle older copy; otherwise the launch gives way, and asks the
// running copy, through a Unix socket beside the lock (the channel), to
// bring its window to the front. The lock lives in the user's runtime folder
// when there is one (AppPaths): one Ferrow per login session. Copies with
// another home (a sandboxed run, another XDG data folder) are never ended
// as this home's copies.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/AppPaths.hpp"

namespace ferrow::SingleInstance {

struct Acquired {
    bool operator==(const Acquired&) const = default;
};
// The lock was taken after terminating these processes.
struct TookOver {
    std::vector<std::int32_t> replaced;
    bool operator==(const TookOver&) const = default;
};
// Another copy keeps running; this launch must quit.
struct Deferred {
    std::int32_t to = 0;
    bool operator==(const Deferred&) const = default;
};
using Outcome = std::variant<Acquired, TookOver, Deferred>;

using OthersFunction = std::function<std::vector<std::int32_t>()>;
using BusyFunction = std::function<bool(std::int32_t pid)>;
using TerminateFunction = std::function<void(std::int32_t pid, bool force)>;

// "instance.lock" in the runtime folder of AppPaths ($XDG_RUNTIME_DIR/ferrow,
// else the control folder) for an environment, or for this process's
// environment with another home.
std::filesystem::path lockPath(const AppPaths::Environment& env);
std::filesystem::path lockPath(const std::filesystem::path& home);

// Whether the process has child processes ("/usr/bin/pgrep -P pid", 5 s):
// the sign that it is running an external tool. A failing pgrep answers no.
bool hasChildren(std::int32_t pid);

// SIGTERM, or SIGKILL when forced, but only to a process of this user that
// runs this application's executable; anything else is left alone.
void terminateProcess(std::int32_t pid, bool force);

// The running copies of this application for this process's home other
// than `excluding`: processes of this user running this executable whose
// environment gives the same control folder, leaving out sandboxed runs
// (FERROW_HOME set), demo and one-shot diagnostic runs (a command line
// holding "--demo" or "--probe").
std::vector<std::int32_t> otherInstances(std::int32_t excluding);

// True when a copy with this command line counts as a running copy.
bool countsAsCopy(const std::string& commandLine);

// True when a process with this environment is a copy for the home whose
// control folder is `controlFolder`: not sandboxed, and its own HOME and
// XDG_DATA_HOME lead to the same folder.
bool sameHome(const std::map<std::string, std::string>& environment, const std::filesystem::path& controlFolder);

// Takes the lock (see the steps in the source). `wait` bounds a take-over in
// seconds; a forced terminate follows after half of it.
Outcome acquire(const std::filesystem::path& lockPath, std::int32_t pid, const std::string& build,
                const OthersFunction& others, const BusyFunction& isBusy = hasChildren,
                const TerminateFunction& terminate = terminateProcess, double wait = 15);

// The descriptor of the held lock file, or -1.
int held();

// Closes the held descriptor, ending the lock early. The application never
// does this (the lock lasts as long as the process); tests do.
void release();

// "Ferrow: another copy (pid N) is already running — this launch quits."
std::string deferredMessage(std::int32_t pid);

// ---- the channel ---------------------------------------------------------------

// "instance.sock" beside the lock.
std::filesystem::path channelPath(const std::filesystem::path& lockPath);

// What a later launch asks of the running copy: bring its window forward.
inline constexpr std::string_view showRequest = "show";

// What a later launch asks when it was handed a folder (a card the desktop
// offered it): treat the folder as a newly mounted card. "open " and the
// path, with "%", bytes below "!" and DEL written as "%XX", so that any name
// fits on one line.
std::string openRequest(const std::filesystem::path& folder);
// What an open request hands over (a folder's path, or whatever else the
// later launch was given, for the running copy to check and refuse); none
// for any other request.
std::optional<std::filesystem::path> openedFolder(std::string_view request);

// The running copy's end: a listening socket at the channel's path, made by
// the copy that holds the lock (a socket file left by a copy that is gone is
// replaced). A path too long for a socket address is served under an
// abstract name made from it. Closed and removed with the object.
class Channel {
public:
    explicit Channel(std::filesystem::path path);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // The listening descriptor, to watch for readability; -1 when the
    // channel could not be opened.
    int fd() const { return fd_; }
    // Takes one waiting connection: its request (one line, read for at most
    // a second) when it comes from a process of this user, and answers "ok".
    // None when nothing was waiting or the caller is someone else.
    std::optional<std::string> take();

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool ownsFile_ = false;
};

// Sends a request to the copy listening on the channel at `path`; true when
// it answered within `seconds`.
bool ask(const std::filesystem::path& path, std::string_view request, double seconds = 3);

}  // namespace ferrow::SingleInstance
