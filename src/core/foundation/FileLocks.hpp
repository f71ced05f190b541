#pragma once
// One process-wide recursive lock per file path. Every read-modify-write of a
// shared file, and every append to a run log or ledger, happens under its
// file's lock. The locks coordinate threads of this process only.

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

}  // namespace ferrow::FileLocks
