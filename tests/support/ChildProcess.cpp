/*
 * Starts child processes with their output in a log and ends them again; a failed start yields -1,
 * which stopChild ignores, so callers can pass on whatever pid they got.
 */
#include "support/ChildProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "support/Eventually.hpp"

namespace ferrow::test {

pid_t spawnLogged(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                  const std::filesystem::path& log, int passFd) {
    if (argv.empty()) return -1;
    std::vector<std::string> args = argv, envText;
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    // These hold pointers into args and envText, so neither may change before the spawn.
    std::vector<char*> a, e;
    for (auto& s : args) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : envText) e.push_back(s.data());
    e.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Must come after descriptor 1 is opened, so that stderr goes to the log as well.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (passFd >= 0) posix_spawn_file_actions_adddup2(&actions, passFd, 3);
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, a.data(), e.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stopChild(pid_t& pid, double seconds) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs and its pid once reaped, which ends the
    // polling.
    if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, seconds)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    pid = -1;
}

}  // namespace ferrow::test
