/*
 * Opens, for a file on a FUSE mount, the regular files and block devices that the process serving
 * the mount holds open itself. The descriptor's device number gives the kernel's connection
 * number, and /proc shows which process has /dev/fuse open for that connection. That process's
 * files are then opened again, read-only, through its descriptor folder. The process found is
 * remembered across calls under a lock. Missing permissions or a process that ends midway lead to
 * an empty result, not to an error.
 */
#include "platform/FuseSources.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

namespace ferrow {

namespace {

// The kernel's own number of a device (the "fuse_connection" of fdinfo):
// the major number above 20 bits of minor.
std::uint64_t kernelDevice(dev_t device) {
    // Device 0:52 gives 52, and 8:1 gives 8 * 1048576 + 1 = 8388609.
    return (static_cast<std::uint64_t>(major(device)) << 20) | static_cast<std::uint64_t>(minor(device));
}

// Picks process and descriptor numbers out of a /proc folder, leaving out names such as "." and
// "self". An empty name is refused.
bool allDigits(const char* name) {
    if (!*name) return false;
    for (const char* c = name; *c; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir))
        if (allDigits(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

std::string linkOf(const std::string& path) {
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    // readlink writes no terminating zero, so the length has to come from its return value.
    return std::string(target, static_cast<std::size_t>(n));
}

// Whether the process `pid` holds /dev/fuse open for the connection.
bool serves(const std::string& pid, std::uint64_t connection) {
    const std::string fds = "/proc/" + pid + "/fd/";
    for (const std::string& fd : entries(fds)) {
        if (linkOf(fds + fd) != "/dev/fuse") continue;
        std::ifstream info("/proc/" + pid + "/fdinfo/" + fd);
        std::string key;
        while (info >> key) {
            // The file is read word by word until the key turns up, and the next word is the
            // number. A process that serves a different mount has a different number and is passed
            // over.
            if (key != "fuse_connection:") continue;
            std::uint64_t value = 0;
            if (info >> value && value == connection) return true;
        }
    }
    return false;
}

// The serving process of each connection found so far: found once by a walk
// of every process, then asked again each time whether it still serves.
std::mutex servingLock;
std::map<std::uint64_t, std::string>& serving() {
    // Never freed, so the map stays usable while other static objects are destroyed at exit.
    static auto* known = new std::map<std::uint64_t, std::string>;
    return *known;
}

std::optional<std::string> servingProcess(std::uint64_t connection) {
    {
        std::lock_guard<std::mutex> guard(servingLock);
        const auto it = serving().find(connection);
        // The remembered process may have ended and its number may belong to another one by now,
        // so it has to prove itself again.
        if (it != serving().end() && serves(it->second, connection)) return it->second;
    }
    const std::string self = std::to_string(::getpid());
    for (const std::string& pid : entries("/proc/")) {
        if (pid == self || !serves(pid, connection)) continue;
        // The walk itself runs without the lock. Two threads may both search, and the later one
        // then overwrites the entry.
        std::lock_guard<std::mutex> guard(servingLock);
        serving()[connection] = pid;
        return pid;
    }
    return std::nullopt;
}

}  // namespace

FuseSources::~FuseSources() {
    for (int fd : fds_) ::close(fd);
}

bool FuseSources::onFuse(int fd) {
    struct statfs info {};
    return ::fstatfs(fd, &info) == 0 && static_cast<unsigned long>(info.f_type) == FUSE_SUPER_MAGIC;
}

std::optional<FuseSources> FuseSources::of(int fd) {
    struct stat own {};
    if (::fstat(fd, &own) != 0 || !onFuse(fd)) return std::nullopt;
    const std::optional<std::string> pid = servingProcess(kernelDevice(own.st_dev));
    if (!pid) return std::nullopt;
    FuseSources sources;
    const std::string fds = "/proc/" + *pid + "/fd/";
    std::set<std::pair<dev_t, ino_t>> seen;
    for (const std::string& n : entries(fds)) {
        struct stat st {};
        // Following the /proc link reaches the open file itself, even one whose name has been
        // deleted.
        if (::stat((fds + n).c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) continue;
        // Nothing on the FUSE file system itself: opening it would ask the
        // very process being looked at.
        if (st.st_dev == own.st_dev) continue;
        // A block device is identified by the device it stands for, a file by the file system it
        // lies on. A file held open twice is thus opened once here.
        if (!seen.insert({S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev, st.st_ino}).second) continue;
        // Opening through /proc gives a separate file position, so reading does not disturb the
        // serving process.
        const int opened = ::open((fds + n).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (opened >= 0) sources.fds_.push_back(opened);
    }
    if (sources.fds_.empty()) return std::nullopt;
    return sources;
}

}  // namespace ferrow
