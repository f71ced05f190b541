#include "platform/SingleInstance.hpp"

#include "platform/AppPaths.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "foundation/ProcessRunner.hpp"
#include "foundation/SafeWrite.hpp"
#include "platform/ProcessTable.hpp"

namespace ferrow::SingleInstance {

namespace {

std::mutex heldLock;
int heldFd = -1;

std::optional<std::int32_t> parseInt32(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view digits = text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// A build number: decimal digits with an optional sign, any size.
std::optional<std::int64_t> parseBuild(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view digits = text;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    }
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::vector<std::string> splitOwnerRecord(std::string_view text) {
    std::vector<std::string> pieces;
    std::string current;
    for (char c : text) {
        if (c == ' ' || c == '\n') {
            if (!current.empty()) pieces.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

bool tryLock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

void writeOwnerRecord(int fd, std::int32_t pid, const std::string& build) {
    const std::string record = std::to_string(pid) + " " + build + "\n";
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return;
    (void)SafeWrite::writeAll(fd, record);
}

void keep(int fd) {
    std::lock_guard guard(heldLock);
    if (heldFd >= 0 && heldFd != fd) ::close(heldFd);
    heldFd = fd;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::filesystem::path lockPath(const std::filesystem::path& home) {
    return AppPaths::controlFolder(home) / "instance.lock";
}

bool hasChildren(std::int32_t pid) {
    const ProcessResult r = ProcessRunner::run("/usr/bin/pgrep", {"-P", std::to_string(pid)}, 5);
    if (r.status != 0 || r.timedOut) return false;
    return r.stdoutText.find_first_not_of(" \t\r\n\v\f") != std::string::npos;
}

void terminateProcess(std::int32_t pid, bool force) {
    if (pid <= 0 || pid == ::getpid()) return;
    if (!ProcessTable::isSameApplication(pid)) return;
    ::kill(pid, force ? SIGKILL : SIGTERM);
}

bool countsAsCopy(const std::string& commandLine) {
    return commandLine.find("--demo") == std::string::npos &&
           commandLine.find("--probe") == std::string::npos;
}

std::vector<std::int32_t> otherInstances(std::int32_t excluding) {
    std::vector<std::int32_t> pids;
    for (const auto& entry : ProcessTable::instancesOf(ProcessTable::selfExecutable(), ::getuid())) {
        if (entry.pid == excluding) continue;
        if (!countsAsCopy(entry.commandLine)) continue;
        pids.push_back(entry.pid);
    }
    return pids;
}

Outcome acquire(const std::filesystem::path& lockPath, std::int32_t pid, const std::string& build,
                const OthersFunction& others, const BusyFunction& isBusy,
                const TerminateFunction& terminate, double wait) {
    std::error_code ec;
    std::filesystem::create_directories(lockPath.parent_path(), ec);

    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return Acquired{};  // proceed without a lock

    std::vector<std::int32_t> replaced;
    if (!tryLock(fd)) {
        char buffer[127];
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
        const auto pieces = splitOwnerRecord(std::string_view(buffer, n > 0 ? static_cast<std::size_t>(n) : 0));
        const auto owner = pieces.empty() ? std::nullopt : parseInt32(pieces[0]);
        if (!owner) {
            ::close(fd);
            return Deferred{0};
        }
        const auto ownerBuild = pieces.size() > 1 ? parseBuild(pieces[1]) : std::nullopt;
        const auto ownBuild = parseBuild(build);
        if (!ownerBuild || !ownBuild || *ownerBuild >= *ownBuild) {
            ::close(fd);
            return Deferred{*owner};
        }
        if (isBusy && isBusy(*owner)) {
            ::close(fd);
            return Deferred{*owner};
        }
        replaced.push_back(*owner);
        if (terminate) terminate(*owner, false);
        const auto start = std::chrono::steady_clock::now();
        bool forced = false;
        for (;;) {
            if (tryLock(fd)) break;
            const double elapsed = secondsSince(start);
            if (elapsed > wait) {
                ::close(fd);
                return Deferred{*owner};
            }
            if (!forced && elapsed > wait / 2) {
                forced = true;
                if (terminate) terminate(*owner, true);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    if (others) {
        for (std::int32_t other : others()) {
            if (other == pid) continue;
            if (isBusy && isBusy(other)) {
                ::flock(fd, LOCK_UN);
                ::close(fd);
                return Deferred{other};
            }
            if (terminate) terminate(other, false);
            replaced.push_back(other);
        }
    }

    writeOwnerRecord(fd, pid, build);
    keep(fd);
    if (!replaced.empty()) return TookOver{std::move(replaced)};
    return Acquired{};
}

int held() {
    std::lock_guard guard(heldLock);
    return heldFd;
}

void release() {
    std::lock_guard guard(heldLock);
    if (heldFd >= 0) ::close(heldFd);
    heldFd = -1;
}

std::string deferredMessage(std::int32_t pid) {
    return "Ferrow: another copy (pid " + std::to_string(pid) + ") is already running — this launch quits.";
}

}  // namespace ferrow::SingleInstance
