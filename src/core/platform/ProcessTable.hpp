#pragma once
// What the running processes of this machine are, read from /proc: which of
// them run a given executable for a given user, and their command lines.
// Used to find other copies of the application without trusting process
// names, which any program can take.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ferrow::ProcessTable {

struct Entry {
    pid_t pid = 0;
    std::string commandLine;  // the arguments joined with single spaces
};

// The executable of this process (the target of /proc/self/exe).
std::string selfExecutable();

// The executable a process runs, with the " (deleted)" mark the kernel adds
// after the file was replaced (an update) taken off; none when unreadable.
std::optional<std::string> executableOf(pid_t pid);

// The real user that owns a process; none when it is gone.
std::optional<uid_t> ownerOf(pid_t pid);

// The command line of a process; none when it is gone or unreadable.
std::optional<std::string> commandLineOf(pid_t pid);

// The arguments of a process, the first being the name it was started
// with; none when it is gone or unreadable (a kernel thread has none).
std::optional<std::vector<std::string>> argumentsOf(pid_t pid);

// The environment a process was started with (name to value); none when it
// is gone or unreadable (a process of another user).
std::optional<std::map<std::string, std::string>> environmentOf(pid_t pid);

// Every process on this machine, in pid order.
std::vector<pid_t> processIds();

// Every live process of `uid` whose executable is `executable`, in pid order.
std::vector<Entry> instancesOf(const std::string& executable, uid_t uid);

// True when the process belongs to this process's user and runs this
// process's executable: the only processes the application may signal.
bool isSameApplication(pid_t pid);

}  // namespace ferrow::ProcessTable
