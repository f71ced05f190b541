#pragma once
// The three rules every rewritten file follows: whole-file atomic
// replacement, a copy set aside before a file that no longer parses is
// rebuilt, and exclusive creation of new files that must overwrite nothing.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Result.hpp"

namespace ferrow::SafeWrite {

// Who may read a file this namespace writes.
enum class Access {
    // Read-write for the owner, readable by others as the user's umask
    // allows (0666 less the umask).
    followUmask,
    // Read-write for the owner alone (0600), whatever the umask: files that
    // hold a secret or a token (the preferences, a secret store, log-shipping
    // settings).
    ownerOnly,
};

// The creation mode that gives a new file that access (the kernel takes the
// umask off it).
mode_t creationMode(Access access);

// Replaces the target with the text: creates the parent folder with its
// missing ancestors, writes a uniquely named temporary file beside the target,
// flushes it to disk and renames it over the target, then flushes the folder.
// With followUmask an existing target keeps its permission bits and a new
// one follows the umask; with ownerOnly the file is 0600 either way.
// On any error the old file (or none) stays in place and the error carries
// the errno of the first failure (EIO for a write that wrote nothing).
Result<void> atomic(std::string_view text, const std::filesystem::path& target,
                    Access access = Access::followUmask);

// The same, for a text too large to hold whole: `produce` hands it over
// piece by piece to `put`, which writes each piece at once (false once a
// write has failed; later pieces are then dropped). When `produce` fails,
// its error is returned and the target stays as it was.
using Sink = std::function<bool(std::string_view piece)>;
Result<void> atomicWritten(const std::function<Result<void>(const Sink& put)>& produce,
                           const std::filesystem::path& target, Access access = Access::followUmask);

// Writes every byte to the open descriptor, repeating short writes. Fails
// with the errno of a write that failed (EIO for one that wrote nothing).
Result<void> writeAll(int fd, std::string_view bytes);

// Creates `path` exclusively with `mode` (less the umask) and writes all of
// `bytes`, flushed to disk; a file whose write failed part-way is removed.
// Fails with the errno of a failed open (EEXIST when the name is taken) or
// of the failed write, flush or close (EIO for a write that wrote nothing).
Result<void> createExclusive(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Creates folder/base.ext, or base-2.ext … base-200.ext when taken, with
// exclusive creation, following the umask, and writes the text into it. Gives
// the path written; fails when every name is taken (EEXIST), another error
// occurs or the write comes up short; a file whose write failed part-way is
// removed. A base name or extension holding "/" is refused (EINVAL).
Result<std::filesystem::path> writeUnique(std::string_view text, const std::filesystem::path& folder,
                                          std::string_view base, std::string_view ext);

// Reading a whole file, telling a missing file apart from one that exists but
// cannot be read. Only a regular file is read: a symbolic link in the last
// place fails with ELOOP, a folder with EISDIR and anything else that is not
// a regular file (a FIFO, a socket, a device) with EINVAL, each at once.
enum class ReadStatus { ok, missing, failed };
struct FileRead {
    ReadStatus status = ReadStatus::missing;
    std::string bytes;
    int error = 0;  // errno of the failure
};
[[nodiscard]] FileRead readFile(const std::filesystem::path& file);

// What setAsideIfCorrupt found and did.
enum class SetAsideOutcome {
    missing,     // no file: nothing to keep
    empty,       // 0 bytes: left in place, no copy
    parses,      // the text parses: nothing to do
    setAside,    // the file did not parse and a copy was made (see `copy`)
    unreadable,  // the file exists but cannot be read
    copyFailed,  // the file did not parse and no copy could be made
};
struct SetAsideResult {
    SetAsideOutcome outcome = SetAsideOutcome::missing;
    std::filesystem::path copy;  // the set-aside copy, when one was made

    // False when rewriting the file now could destroy content that exists
    // nowhere else.
    bool safeToRewrite() const {
        return outcome != SetAsideOutcome::unreadable && outcome != SetAsideOutcome::copyFailed;
    }
};

// When the file exists, is not empty and its text (UTF-8 with invalid bytes
// replaced) fails `parses`, copies it beside itself as
// "<name>.corrupt-<unix seconds>". The file itself is left in place.
[[nodiscard]] SetAsideResult setAsideIfCorrupt(const std::filesystem::path& file,
                                 const std::function<bool(std::string_view)>& parses);

// Writes `bytes` (the content of `file` as read) as the set-aside copy
// "<name>.corrupt-<unix seconds>", created exclusively with the file's own
// permission bits. A name already taken within the same second gets a
// further "-2", "-3" … "-200". Gives the copy's path; fails when no copy
// could be written completely (a partial copy is removed).
Result<std::filesystem::path> setAside(const std::filesystem::path& file, std::string_view bytes);

namespace testing {
// Replaces write(2) for every write this namespace makes, so tests can make
// writes fail or come up short. Set it while no write runs; an empty function
// restores write(2).
using WriteFunction = std::function<ssize_t(int fd, const void* data, size_t size)>;
void setWriteFunction(WriteFunction fn);
}  // namespace testing

}  // namespace ferrow::SafeWrite
