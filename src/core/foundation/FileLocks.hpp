#pragma once
// One process-wide recursive lock per file path. Every read-modify-write of a
// shared file, and every append to a run log or ledger, happens under its
// file's lock. These locks coordinate threads of this process only; a
// store that other processes update too (the app, a diagnostic copy, the
// engine driver) also holds an AcrossProcesses lock.

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>

namespace ferrow::FileLocks {

// The key of a file's lock: the absolute path with "." and ".." resolved
// textually (symbolic links are not followed) and no trailing slash.
std::string standardizedPath(const std::filesystem::path& file);

// The file's lock, created on first use and kept for the life of the process.
std::recursive_mutex& lock(const std::filesystem::path& file);

// Runs the body under the file's lock; the lock is released also when the
// body throws. Returns what the body returns.
template <class Body>
decltype(auto) withLock(const std::filesystem::path& file, Body&& body) {
    std::lock_guard<std::recursive_mutex> guard(lock(file));
    return std::forward<Body>(body)();
}

// An advisory lock (flock) on the lock file "<name>.lock" beside a file,
// held for the life of the object, so that a read-modify-write in another
// process waits for this one. Take it while holding the file's own lock
// above: nested on one thread (a mutation that updates the same file) only
// the outermost one locks. When the lock file cannot be made (a read-only
// folder), nothing is locked; the write that follows fails there anyway.
class AcrossProcesses {
public:
    explicit AcrossProcesses(const std::filesystem::path& file);
    ~AcrossProcesses();
    AcrossProcesses(const AcrossProcesses&) = delete;
    AcrossProcesses& operator=(const AcrossProcesses&) = delete;

    // The lock file of `file`.
    static std::filesystem::path lockFile(const std::filesystem::path& file);

private:
    std::string key_;
    int fd_ = -1;
};

}  // namespace ferrow::FileLocks
