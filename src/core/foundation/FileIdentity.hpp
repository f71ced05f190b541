#pragma once
// Which file a path names and whether it was written since: its device,
// inode, size, modification and change times. A write, a replacement or a
// rename onto the path changes at least one of them, and the change time
// cannot be put back by the writer. Links are not followed.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace ferrow {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;

    // The identity of the entry at `path`; none when it cannot be examined.
    static std::optional<FileIdentity> of(const std::filesystem::path& path);
    // The identity an lstat or fstat found.
    static FileIdentity of(const struct stat& st);

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

}  // namespace ferrow
