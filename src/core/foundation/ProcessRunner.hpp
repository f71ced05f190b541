#pragma once
// Runs every external tool: absolute path, argument vector, empty stdin,
// a deadline with SIGTERM then SIGKILL, output collected and optionally
// streamed to callbacks.

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

struct ProcessResult {
    std::string stdoutText;   // decoded as UTF-8 with U+FFFD for invalid bytes
    std::string stderrText;   // empty when merged; the failure text when no child started
    int status = -1;          // exit code, 128 + signal, or -1 when not started
    bool timedOut = false;    // the deadline passed and SIGTERM was sent

    bool ok() const { return status == 0 && !timedOut; }
};

// Lets another thread stop a running child. Shared by reference; serves one
// child at a time. The pid is withdrawn as soon as the child is reaped, so a
// later terminate can never reach a recycled pid.
class ChildHandle : public std::enable_shared_from_this<ChildHandle> {
public:
    pid_t pid() const;
    void setPid(pid_t pid);

    void terminate();               // SIGTERM to the pid
    void terminateGroup();          // SIGTERM to the process group
    void terminateGroupThenKill();  // SIGTERM to the group, SIGKILL 2 s later if still the same child

private:
    mutable std::mutex lock_;
    pid_t pid_ = 0;
};

struct ProcessOptions {
    // When set, the child's complete environment (nothing of the parent's).
    std::optional<std::map<std::string, std::string>> environment;
    bool mergeStderr = false;
    std::shared_ptr<ChildHandle> handle;
    bool ownProcessGroup = false;
    // Called on the calling thread with every chunk read, raw bytes.
    std::function<void(std::string_view)> onStdout;
    std::function<void(std::string_view)> onStderr;
};

namespace ProcessRunner {

ProcessResult run(const std::string& executable, const std::vector<std::string>& arguments,
                  double timeoutSeconds, const ProcessOptions& options = {});

// The current process environment as a map.
std::map<std::string, std::string> currentEnvironment();

}  // namespace ProcessRunner

}  // namespace ferrow
