/*
 * Answers questions about running processes by reading /proc: their program, owner, arguments and
 * environment, and which of them run a given program. The lookups build on a few small readers
 * that turn an unreadable link or file into an empty optional. A process can end between two
 * reads, so callers must treat an empty answer as normal; the search for instances simply skips
 * such a process.
 */
#include "platform/ProcessTable.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace ferrow::ProcessTable {

namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

// readlink() neither terminates its result nor says when it cut it short. A completely filled
// buffer may therefore hold a truncated path and is refused.
std::optional<std::string> readLink(const std::string& path) {
    std::string buffer(4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

// Reads until end of file because files in /proc do not state a useful size. Past 1 MiB it stops
// and returns what it has, so a very long command line comes back cut, not as an error.
std::optional<std::string> readSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
        if (out.size() > (1u << 20)) break;
    }
    ::close(fd);
    return out;
}

// The whole name must be a positive number: "123" is taken, while "self" and "12a" are not.
std::optional<pid_t> parsePid(const char* name) {
    pid_t pid = 0;
    const char* end = name + std::strlen(name);
    auto [ptr, ec] = std::from_chars(name, end, pid);
    if (ec != std::errc() || ptr != end || pid <= 0) return std::nullopt;
    return pid;
}

}  // namespace

std::string selfExecutable() {
    return readLink("/proc/self/exe").value_or(std::string());
}

std::optional<std::string> executableOf(pid_t pid) {
    auto target = readLink("/proc/" + std::to_string(pid) + "/exe");
    if (!target) return std::nullopt;
    // The kernel appends this mark once the running file has been unlinked or replaced. Without
    // it, a process started before an update still compares equal to the path it was started from.
    if (target->size() > kDeletedMark.size() && target->ends_with(kDeletedMark))
        target->resize(target->size() - kDeletedMark.size());
    return target;
}

std::optional<uid_t> ownerOf(pid_t pid) {
    struct stat st {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return std::nullopt;
    return st.st_uid;
}

// Joins the arguments with spaces for display, which loses their borders: "a b" and "c" become "a
// b c". Use argumentsOf() where the borders matter.
std::optional<std::string> commandLineOf(pid_t pid) {
    auto raw = readSmallFile("/proc/" + std::to_string(pid) + "/cmdline");
    if (!raw) return std::nullopt;
    while (!raw->empty() && raw->back() == '\0') raw->pop_back();
    std::replace(raw->begin(), raw->end(), '\0', ' ');
    return raw;
}

// Splits at the zero bytes and keeps empty arguments: "ls\0-l\0" gives "ls" and "-l". An empty
// file, as kernel threads have, gives none here, whereas commandLineOf() returns an empty string
// for it.
std::optional<std::vector<std::string>> argumentsOf(pid_t pid) {
    auto raw = readSmallFile("/proc/" + std::to_string(pid) + "/cmdline");
    if (!raw || raw->empty()) return std::nullopt;
    if (raw->back() != '\0') raw->push_back('\0');
    std::vector<std::string> arguments;
    std::size_t start = 0;
    for (std::size_t end = raw->find('\0'); end != std::string::npos; end = raw->find('\0', start)) {
        arguments.push_back(raw->substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

std::optional<std::map<std::string, std::string>> environmentOf(pid_t pid) {
    auto raw = readSmallFile("/proc/" + std::to_string(pid) + "/environ");
    if (!raw) return std::nullopt;
    std::map<std::string, std::string> environment;
    std::size_t start = 0;
    while (start < raw->size()) {
        std::size_t end = raw->find('\0', start);
        if (end == std::string::npos) end = raw->size();
        const std::string_view entry(raw->data() + start, end - start);
        // Splits at the first "=", so "A=b=c" gives "A" the value "b=c". Entries without a name
        // are skipped, and emplace keeps the first of two entries with the same name.
        if (const auto eq = entry.find('='); eq != std::string_view::npos && eq > 0) {
            environment.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
        }
        start = end + 1;
    }
    return environment;
}

std::vector<pid_t> processIds() {
    std::vector<pid_t> pids;
    DIR* dir = ::opendir("/proc");
    if (!dir) return pids;
    while (const dirent* entry = ::readdir(dir)) {
        if (const auto pid = parsePid(entry->d_name)) pids.push_back(*pid);
    }
    ::closedir(dir);
    std::sort(pids.begin(), pids.end());
    return pids;
}

// Results come in ascending order of process ID and include the calling process if it matches. A
// process that has vanished has no owner or program, so it compares unequal and drops out.
std::vector<Entry> instancesOf(const std::string& executable, uid_t uid) {
    std::vector<Entry> found;
    if (executable.empty()) return found;
    for (const pid_t pid : processIds()) {
        if (ownerOf(pid) != uid) continue;
        if (executableOf(pid) != executable) continue;
        auto command = commandLineOf(pid);
        if (!command) continue;  // gone meanwhile
        found.push_back({pid, std::move(*command)});
    }
    return found;
}

bool isSameApplication(pid_t pid) {
    if (pid <= 0) return false;
    const std::string self = selfExecutable();
    return !self.empty() && ownerOf(pid) == ::getuid() && executableOf(pid) == self;
}

}  // namespace ferrow::ProcessTable
