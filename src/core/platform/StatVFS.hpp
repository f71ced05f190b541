#pragma once
// statvfs(2) of volumes, staging places and destination folders: mounts the
// system does not own, which can hang (a network share whose server went
// away, a card reader that stopped answering). The bounded form waits for
// the call at most a fixed time on an abandoned worker (BoundedCall).

#include <sys/statvfs.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ferrow::StatVFS {

// Longest wait for one call: the same as for one listing of the volumes
// folder.
inline constexpr double timeoutSec = 3.0;

// statvfs(2) itself (or the stand-in of a test): 0, else the errno.
int query(const std::string& path, struct statvfs& out);

// The same on a worker, waited for at most `timeoutSec`; none when the call
// failed or did not answer in time. While an earlier call on the same path
// is still stuck, none at once.
std::optional<struct statvfs> bounded(const std::string& path, double timeoutSec = StatVFS::timeoutSec);

// Available blocks × fragment size, and all blocks × fragment size.
std::uint64_t availableBytes(const struct statvfs& st);
std::uint64_t totalBytes(const struct statvfs& st);
bool isReadOnly(const struct statvfs& st);

namespace testing {
// Replaces statvfs(2) for every call above, so that a test can make one
// hang or fail; an empty function restores statvfs(2). Set it while no call
// runs.
using Function = std::function<int(const char* path, struct statvfs* out)>;
void setFunction(Function fn);
}  // namespace testing

}  // namespace ferrow::StatVFS
