/*
 * Asks statvfs about a path, either directly or on a worker with a time limit, and turns the block
 * counts into bytes. Both ways go through query, which uses the replacement function when one is
 * set.
 */
#include "platform/StatVFS.hpp"

#include <cerrno>
#include <memory>
#include <mutex>

#include "foundation/BoundedCall.hpp"

namespace ferrow::StatVFS {

namespace {

std::mutex& functionLock() {
    static std::mutex m;
    return m;
}

std::shared_ptr<const testing::Function>& function() {
    static std::shared_ptr<const testing::Function> fn;
    return fn;
}

}  // namespace

int query(const std::string& path, struct statvfs& out) {
    std::shared_ptr<const testing::Function> fn;
    {
        std::lock_guard<std::mutex> guard(functionLock());
        // The copied pointer keeps the function alive through the call and lets the lock go first,
        // so a call that hangs does not block setFunction.
        fn = function();
    }
    const int rc = fn && *fn ? (*fn)(path.c_str(), &out) : ::statvfs(path.c_str(), &out);
    // A failure that left errno at 0 becomes EIO, because 0 means success to the caller.
    return rc == 0 ? 0 : (errno ? errno : EIO);
}

std::optional<struct statvfs> bounded(const std::string& path, double timeoutSec) {
    // The worker may outlive this call, so it holds its own copy of the path.
    auto answer = BoundedCall::value<std::optional<struct statvfs>>(
        timeoutSec, "statvfs", "statvfs " + path, [path]() -> std::optional<struct statvfs> {
            struct statvfs st {};
            if (query(path, st) != 0) return std::nullopt;
            return st;
        });
    return answer ? *answer : std::nullopt;
}

std::uint64_t availableBytes(const struct statvfs& st) {
    // Widened before multiplying: 2,000,000 blocks of 4096 bytes make 8,192,000,000, more than 32
    // bits hold.
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

std::uint64_t totalBytes(const struct statvfs& st) {
    return static_cast<std::uint64_t>(st.f_blocks) * static_cast<std::uint64_t>(st.f_frsize);
}

bool isReadOnly(const struct statvfs& st) { return (st.f_flag & ST_RDONLY) != 0; }

namespace testing {
void setFunction(Function fn) {
    std::lock_guard<std::mutex> guard(functionLock());
    function() = fn ? std::make_shared<const Function>(std::move(fn)) : nullptr;
}
}  // namespace testing

}  // namespace ferrow::StatVFS
