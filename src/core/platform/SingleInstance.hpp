#pragma once
// Exactly one running copy of the application per user: an exclusive lock on
// a small file, held for the life of the process. A newer build takes over
// from an idle older copy; otherwise the launch gives way.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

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

// "instance.lock" in the control folder of AppPaths for this home.
std::filesystem::path lockPath(const std::filesystem::path& home);

// Whether the process has child processes ("/usr/bin/pgrep -P pid", 5 s):
// the sign that it is running an external tool. A failing pgrep answers no.
bool hasChildren(std::int32_t pid);

// SIGTERM, or SIGKILL when forced, but only to a process of this user that
// runs this application's executable; anything else is left alone.
void terminateProcess(std::int32_t pid, bool force);

// The running copies of this application other than `excluding`: processes
// of this user running this executable, leaving out demo and one-shot
// diagnostic runs (a command line holding "--demo" or "--probe").
std::vector<std::int32_t> otherInstances(std::int32_t excluding);

// True when a copy with this command line counts as a running copy.
bool countsAsCopy(const std::string& commandLine);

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

}  // namespace ferrow::SingleInstance
