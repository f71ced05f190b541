/*
 * Starts a program with a given argument list and environment, then lets a test poll its output
 * file and its exit status. The constructor spawns the child. exitStatus() reaps it and keeps the
 * status, which the destructor looks at to decide whether a child is left to kill.
 * appEnvironment() builds the map that the constructor takes as the child's whole environment, so
 * nothing is inherited beyond it.
 */
#pragma once
// The application started as a process of its own, with its standard output
// and error in a file the test reads while it runs.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/Eventually.hpp"
#include "support/TempFolder.hpp"

extern char** environ;

namespace ferrow::test {

class AppProcess {
public:
    AppProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
               std::filesystem::path output, const std::string& program = FERROW_APP_BINARY)
        : output_(std::move(output)) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> envText;
        for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
        // These arrays point into the strings of argv and envText, so both vectors must be
        // complete before this and outlive the spawn. Each array ends with a null pointer.
        std::vector<char*> a, e;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : envText) e.push_back(s.data());
        e.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Error shares the descriptor opened for output, and so its file offset: lines from both
        // follow each other instead of overwriting.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, a.data(), e.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~AppProcess() {
        // A recorded status means the child was already reaped, and its pid may belong to another
        // process by now.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            int s = 0;
            ::waitpid(pid_, &s, 0);
        }
    }
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;

    pid_t pid() const { return pid_; }
    std::string output() const { return readFile(output_); }
    bool printed(const std::string& part) const { return output().find(part) != std::string::npos; }

    // The exit status once the process ended within `seconds`; none while it runs.
    std::optional<int> exitStatus(double seconds) {
        // A child can be reaped only once, so later calls answer from the stored status.
        if (status_) return status_;
        eventually(
            [&] {
                int s = 0;
                if (::waitpid(pid_, &s, WNOHANG) != pid_) return false;
                // A death by signal gives 128 plus its number: SIGKILL, 9, reads as 137.
                status_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
                return true;
            },
            seconds);
        return status_;
    }
    void signal(int sig) const { ::kill(pid_, sig); }

private:
    std::filesystem::path output_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The test process's environment less the variables that would move the
// application's folders or give it a display, plus `extra`.
inline std::map<std::string, std::string> appEnvironment(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> env;
    for (char** p = environ; *p; ++p) {
        const std::string entry = *p;
        const auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = entry.substr(0, eq);
        if (key == "DISPLAY" || key == "WAYLAND_DISPLAY" || key == "QT_QPA_PLATFORM" || key == "FERROW_HOME" ||
            key.rfind("XDG_", 0) == 0 || key.rfind("FERROW_", 0) == 0)
            continue;
        env[key] = entry.substr(eq + 1);
    }
    // Applied last, so a test can put back a name dropped above, such as QT_QPA_PLATFORM.
    for (const auto& [k, v] : extra) env[k] = v;
    return env;
}

}  // namespace ferrow::test
