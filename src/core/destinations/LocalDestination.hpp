#pragma once
// Whether a local or network folder can take footage now: it exists, is a
// folder, is not the app's own storage, is writable (proved with a real test
// file) and has the space. The check runs on a thread of its own and the
// caller waits at most its timeout, so a stalled share cannot hang a run.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/Result.hpp"
#include "platform/MountTable.hpp"

namespace ferrow::LocalDestination {

enum class Kind { apfs, hfs, exfat, fat, ntfs, nfs, smb, afp, webdav, icloud, other };

std::string_view rawValue(Kind kind);
// The words used in sentences ("an exFAT disk", "an SMB network share").
std::string_view label(Kind kind);
bool isNetwork(Kind kind);

// A usable folder.
struct Info {
    Kind kind = Kind::other;
    std::int64_t freeBytes = 0;  // bytes available to the user on the volume
    bool readOnly = false;       // always false in a successful check

    bool operator==(const Info&) const = default;
};

// Why a folder cannot be used; `message` is the sentence for the pilot.
// A failed check answers its `error()`.
struct Failure {
    struct Missing { std::string path; bool operator==(const Missing&) const = default; };
    struct NotADirectory { std::string path; bool operator==(const NotADirectory&) const = default; };
    struct ReadOnly { Kind kind; bool operator==(const ReadOnly&) const = default; };
    struct PermissionDenied { Kind kind; bool operator==(const PermissionDenied&) const = default; };
    struct NoSpace {
        std::int64_t free = 0;
        std::int64_t needed = 0;
        bool operator==(const NoSpace&) const = default;
    };
    struct TimedOut { Kind kind; bool operator==(const TimedOut&) const = default; };
    struct WriteFailed { std::string text; bool operator==(const WriteFailed&) const = default; };
    struct IsOffloadStorage { std::string path; bool operator==(const IsOffloadStorage&) const = default; };
    struct Empty { bool operator==(const Empty&) const = default; };

    using Value = std::variant<Missing, NotADirectory, ReadOnly, PermissionDenied, NoSpace, TimedOut,
                               WriteFailed, IsOffloadStorage, Empty>;
    Value value;

    template <class Case>
    bool is() const { return std::holds_alternative<Case>(value); }

    std::string message() const;
    // The message, with the errno that stands for the case: ENOENT, ENOTDIR,
    // EROFS, EACCES, ENOSPC, ETIMEDOUT, EIO for another write failure,
    // EINVAL for a folder that may not be chosen or none.
    Error error() const;

    bool operator==(const Failure&) const = default;
};

// "~" expanded, an empty or blank path refused at once; then `check` on a
// detached thread. After `timeout` seconds the call returns timedOut (with
// the kind read from the mount table alone) and the late result is dropped.
[[nodiscard]] Result<Info> validate(std::string_view path, std::int64_t neededBytes, double timeout,
                                   const std::vector<std::string>& avoiding);

// The check itself, on the calling thread: own storage, existence, volume
// facts, read-only, space (5 % margin), then a test file created and removed.
[[nodiscard]] Result<Info> check(const std::string& path, std::int64_t neededBytes,
                                const std::vector<std::string>& avoiding);

// The kind from a file-system type name as the mount table gives it.
Kind kind(std::string_view fsType, std::string_view path, std::string_view home);

// The volume facts of a path; none when they cannot be read.
std::optional<Info> probe(const std::string& path);

// Which mounted file system a path lies on: its device and, where the
// system reports it, the mount's own identifier (a drive mounted again at
// the same place gets a new one).
struct FileSystemID {
    std::uint64_t device = 0;
    std::optional<std::uint64_t> mountID;

    bool operator==(const FileSystemID&) const = default;
};

// The file system of a path (links followed); none when it cannot be read.
std::optional<FileSystemID> fileSystemOf(const std::string& path);

// The kind of a path from the mount table alone; the folder is not touched.
Kind probeKindWithoutIO(const std::string& path);
// The same from a given mount table (later entries hide earlier ones on the
// same mount point).
Kind probeKindWithoutIO(const std::string& path, const std::vector<MountEntry>& mounts);

}  // namespace ferrow::LocalDestination
