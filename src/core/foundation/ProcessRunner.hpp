#pragma once
// Runs every external tool: absolute path, argument vector, empty stdin
// (or a short text handed over through a pipe),
// a deadline with SIGTERM then SIGKILL, output collected and optionally
// streamed to callbacks. Every child is tethered to this process: on Linux
// it gets SIGKILL the moment the thread that started it (and so the process)
// dies, so a killed app leaves no tool running on, writing into the cache,
// a card or a destination.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Result.hpp"

namespace ferrow {

struct ProcessResult {
    std::string stdoutText;   // decoded as UTF-8 with U+FFFD for invalid bytes
    std::string stderrText;   // empty when merged; the failure text when no child started
    int status = -1;          // exit code, 128 + signal, or -1 when not started
    bool timedOut = false;    // the deadline passed and SIGTERM was sent
    // The peak resident memory, in bytes, of the child and of every
    // descendant it waited for (wait4's rusage); 0 when no child started.
    // On Linux it counts from the fork: what the child shared with this
    // process until its exec is part of it, so it is never below this
    // process's own resident memory at the start.
    std::int64_t peakMemoryBytes = 0;

    bool ok() const { return status == 0 && !timedOut; }
};

// Lets another thread stop a running child. Shared by reference; serves one
// child at a time. The pid is withdrawn as soon as the child has ended and
// before it is reaped, and signals are sent while the handle's lock is held,
// so a terminate can never reach a recycled pid. Every operation does nothing
// while the handle holds no pid.
class ChildHandle : public std::enable_shared_from_this<ChildHandle> {
public:
    pid_t pid() const;
    // Publishes a child (or withdraws it with 0); each call starts a new
    // tenancy of the handle, so a delayed kill meant for an earlier child is
    // dropped even when the new child happens to get the same pid.
    void setPid(pid_t pid);

    void terminate();               // SIGTERM to the pid
    // Stops the child held now and every child published after it: a cancel
    // that comes while no pid is known yet (between two tools, or between a
    // fork and its publication) still reaches the next child the moment its
    // pid is published. There is no way back from it.
    void cancel();
    bool cancelled() const;
    void terminateGroup();          // SIGTERM to the process group
    // SIGTERM to the group; 2 s later, on a background thread, SIGKILL to the
    // group when the handle still serves the same child. The delayed step
    // holds only a weak reference: a handle that is gone has no child left,
    // and one not owned by a shared_ptr gets the SIGTERM only.
    void terminateGroupThenKill();
private:
    // Sends sig to the pid (or its group) under the lock; returns the tenancy
    // signalled, or nothing when no child was held.
    std::optional<std::uint64_t> signalHeld(int sig, bool group);
    void killGroupIfStill(std::uint64_t tenancy);

    mutable std::mutex lock_;
    pid_t pid_ = 0;
    std::uint64_t tenancy_ = 0;
    bool cancelled_ = false;
};

struct ProcessOptions {
    // When set, the child's complete environment (nothing of the parent's).
    // When not, the child gets ProcessRunner::toolEnvironment(): never the
    // whole of this process's environment, which may hold secrets (an S3
    // secret key) and settings meant for other programs.
    std::optional<std::map<std::string, std::string>> environment;
    bool mergeStderr = false;
    // When set, the child reads these bytes on its standard input, then end
    // of file: the way to hand a tool a secret without putting it on its
    // command line, where every local user can read it. At most 64 KiB;
    // a longer input fails the run before anything starts.
    std::optional<std::string> input;
    std::shared_ptr<ChildHandle> handle;
    // Asking this token to stop cancels the child as `handle` would: the
    // owner of a thread stops the tool that thread waits for.
    std::stop_token stop;
    // The child leads a process group of its own. The deadline's stop then
    // reaches the whole group, and what of the group outlives its leader is
    // killed as the leader is reaped.
    bool ownProcessGroup = false;
    // Called on the calling thread with every chunk read, raw bytes.
    std::function<void(std::string_view)> onStdout;
    // Off (with `onStdout` set): what the child writes on its standard
    // output goes to `onStdout` only, and the result's `stdoutText` stays
    // empty, so that a tool that says a great deal is not held twice.
    bool keepStdout = true;
    std::function<void(std::string_view)> onStderr;
};

namespace ProcessRunner {

[[nodiscard]] ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                  double timeoutSeconds, const ProcessOptions& options = {});

// A child that outlives the call (a tool kept running for a whole card run),
// started and tethered as run() starts its children: descriptors `in`, `out`
// and `err` become its standard streams (-1: /dev/null), it gets
// toolEnvironment(), and it starts in `workingFolder` when one is given.
// The caller owns the child: it must stop and reap it. Gives the child's pid,
// or the errno of the fork or the exec. The tether is to the calling thread:
// the child is killed when that thread ends, so a child meant to outlive a
// short-lived thread is started from one that lives as long as its owner.
Result<pid_t> start(const std::string& executable, const std::vector<std::string>& arguments, int in, int out,
                    int err, const std::optional<std::string>& workingFolder = std::nullopt);

// The current process environment as a map.
[[nodiscard]] std::map<std::string, std::string> currentEnvironment();

// True for the variables every tool may see: where programs and the home
// are (PATH, HOME, USER, LOGNAME), language and time (LANG, LANGUAGE, LC_*,
// TZ), the temporary folder (TMPDIR), the desktop session (XDG_*, DISPLAY,
// WAYLAND_DISPLAY, XAUTHORITY, DBUS_SESSION_BUS_ADDRESS,
// DBUS_SYSTEM_BUS_ADDRESS). Nothing else: no secret, no settings of other
// programs (AWS_*, RCLONE_*, FERROW_*).
[[nodiscard]] bool isToolVariable(std::string_view name);

// The variables of the current environment that isToolVariable allows: the
// environment of a child unless its caller builds one; a tool that needs
// more (rclone's configuration) starts from it and adds its own.
[[nodiscard]] std::map<std::string, std::string> toolEnvironment();

}  // namespace ProcessRunner

}  // namespace ferrow
