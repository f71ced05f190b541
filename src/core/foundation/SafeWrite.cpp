/*
 * Replaces whole files through a temporary file and a rename, creates new files under names not
 * yet taken, and copies unparsable files aside. Both writing routes send their bytes through
 * writeAll, and so through one write function that the whole process shares and tests can replace.
 * New names are claimed by the exclusive open itself, with a numbered suffix tried after each
 * EEXIST. setAsideIfCorrupt joins reading to copying: the bytes it tested are the bytes it copies,
 * without a second read.
 */
#include "foundation/SafeWrite.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <ctime>
#include <system_error>

#include "foundation/UnicodeText.hpp"

namespace fs = std::filesystem;

namespace ferrow::SafeWrite {

namespace {

// A local static is built on first use, so it is ready however early a caller asks. While it is
// empty, doWrite calls write(2).
testing::WriteFunction& writeOverride() {
    static testing::WriteFunction fn;
    return fn;
}

ssize_t doWrite(int fd, const void* data, size_t size) {
    const auto& fn = writeOverride();
    return fn ? fn(fd, data, size) : ::write(fd, data, size);
}

// A created or renamed entry lives in its folder, which needs its own flush for the name to
// survive a crash. Failures are ignored: by now the file itself is complete and in place.
void fsyncFolder(const fs::path& folder) {
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    ::fsync(dfd);
    ::close(dfd);
}

// A bare name such as "a.txt" has an empty parent path, which open would refuse, so "." stands in
// for it.
fs::path folderOf(const fs::path& file) {
    fs::path parent = file.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

bool hasSlashOrNul(std::string_view s) {
    return s.find('/') != std::string_view::npos || s.find('\0') != std::string_view::npos;
}

}  // namespace

Result<void> writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = doWrite(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno and would repeat for ever, hence EIO. A short write
        // just goes round again: 4 of 10 bytes written leaves p 4 further on and left at 6.
        if (n <= 0) return Error::fromErrno(n < 0 ? errno : EIO);
        p += n;
        left -= static_cast<size_t>(n);
    }
    return {};
}

Result<void> createExclusive(const fs::path& path, std::string_view bytes, mode_t mode) {
    // O_EXCL makes the test for a free name and its creation one step, so two writers cannot both
    // get the name.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return Error::fromErrno(errno);
    int error = 0;
    if (auto written = writeAll(fd, bytes); !written) error = written.error().code;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // The descriptor is closed whatever happened before, but its error counts only when nothing
    // failed earlier.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0) return {};
    ::unlink(path.c_str());
    return Error::fromErrno(error);
}

mode_t creationMode(Access access) { return access == Access::ownerOnly ? 0600 : 0666; }

Result<void> atomic(std::string_view text, const fs::path& target, Access access) {
    return atomicWritten([text](const Sink& put) -> Result<void> {
        put(text);
        return {};
    }, target, access);
}

Result<void> atomicWritten(const std::function<Result<void>(const Sink& put)>& produce, const fs::path& target,
                           Access access) {
    const fs::path folder = folderOf(target);
    std::error_code ec;
    // The result is not checked here: if the folder is still missing, the open below fails and
    // reports why.
    fs::create_directories(folder, ec);

    // The temporary name stays within the 255-byte name limit however long
    // the target's name is. It is created with the file's own creation mode,
    // so that the kernel applies the umask to a new file.
    std::string name = target.filename().string();
    // The longest temporary name is 1 + 200 + 5 + 16 = 222 bytes: the dot, the cut name, ".tmp-"
    // and 16 hex digits.
    if (name.size() > 200) name.resize(200);
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
        tmp = (folder / ("." + name + ".tmp-" + suffix)).string();
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, creationMode(access));
        // Only a name collision is worth another random suffix; other errors end the attempt at
        // once.
        if (fd < 0 && errno != EEXIST) return Error::fromErrno(errno);
    }
    if (fd < 0) return Error::fromErrno(EEXIST);

    // An existing file keeps its bits, unless it must be the owner's alone.
    std::optional<mode_t> mode;
    struct stat st {};
    if (access == Access::ownerOnly) {
        mode = 0600;
    } else if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 07777;
    }

    int error = 0;
    // Done before any content is written. fchmod is not subject to the umask, so an existing 0664
    // file stays 0664 even under umask 022.
    if (mode && ::fchmod(fd, *mode) != 0) {
        error = errno;
    }
    // Kept apart from the errno of a failed write, and returned in preference to it when both are
    // set, as when the producer gives up because put returned false.
    std::optional<Error> refused;
    if (error == 0) {
        // Refers to the local error and the open descriptor, so produce must not keep it for use
        // after returning.
        const Sink put = [fd, &error](std::string_view piece) {
            if (error != 0) return false;
            if (auto written = writeAll(fd, piece); !written) error = written.error().code;
            return error == 0;
        };
        if (Result<void> produced = produce(put); !produced) refused = produced.error();
    }
    // The content must reach the disk before the rename; otherwise a crash could leave the
    // target's name on an incomplete file.
    if (error == 0 && !refused && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    // Both names are in one folder, so the rename swaps the target in a single step and a reader
    // finds the old file or the new one.
    if (error == 0 && !refused && ::rename(tmp.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0 || refused) {
        ::unlink(tmp.c_str());
        if (refused) return *refused;
        return Error::fromErrno(error);
    }
    fsyncFolder(folder);
    return {};
}

Result<fs::path> writeUnique(std::string_view text, const fs::path& folder,
                             std::string_view base, std::string_view ext) {
    // A slash would lead out of the folder, and a NUL would cut the path short when it is passed
    // to open as a C string.
    if (hasSlashOrNul(base) || hasSlashOrNul(ext)) return Error{EINVAL, "a name part holds \"/\""};
    std::error_code ec;
    fs::create_directories(folder, ec);
    const std::string dotExt = ext.empty() ? std::string() : "." + std::string(ext);
    for (int n = 1; n <= 200; ++n) {
        std::string name(base);
        // For "report" and "csv" the names tried are report.csv, report-2.csv, report-3.csv and so
        // on.
        if (n > 1) name += "-" + std::to_string(n);
        name += dotExt;
        const fs::path path = folder / name;
        auto created = createExclusive(path, text, creationMode(Access::followUmask));
        if (created) {
            fsyncFolder(folder);
            return path;
        }
        if (created.error().code != EEXIST) return created.error();
    }
    return Error::fromErrno(EEXIST, "every name taken");
}

FileRead readFile(const fs::path& file) {
    FileRead r;
    // Opened without blocking, so that a FIFO (or a device) put where a file
    // belongs is refused at once rather than waited on for ever, and without
    // following a link in the last place.
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        r.error = errno;
        r.status = errno == ENOENT ? ReadStatus::missing : ReadStatus::failed;
        return r;
    }
    struct stat st {};
    // Asks about the opened descriptor, not the path, so the file checked is the file read even if
    // the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        r.error = errno;
        r.status = ReadStatus::failed;
        ::close(fd);
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        r.error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        r.status = ReadStatus::failed;
        ::close(fd);
        return r;
    }
    // A regular file: reads block as usual from here on.
    if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        r.error = errno;
        r.status = ReadStatus::failed;
        ::close(fd);
        return r;
    }
    // The size is only a hint for the allocation; the loop reads to end of file, so a file that
    // grows or shrinks meanwhile is still handled.
    r.bytes.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            r.error = errno;
            r.status = ReadStatus::failed;
            // Drops what was read so far, so that a partial content cannot be taken for the whole
            // file.
            r.bytes.clear();
            ::close(fd);
            return r;
        }
        if (n == 0) break;
        r.bytes.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    r.status = ReadStatus::ok;
    return r;
}

Result<fs::path> setAside(const fs::path& file, std::string_view bytes) {
    mode_t mode = 0600;  // when the file's own bits cannot be read
    struct stat st {};
    // createExclusive passes this mode to open, so the umask still applies: 0664 becomes 0644
    // under 022.
    if (::stat(file.c_str(), &st) == 0) mode = st.st_mode & 0777;

    // The time is read once, so all the numbered names tried below share one stem.
    const std::string stem =
        file.filename().string() + ".corrupt-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    const fs::path folder = folderOf(file);
    for (int n = 1; n <= 200; ++n) {
        const fs::path copy = folder / (n == 1 ? stem : stem + "-" + std::to_string(n));
        auto created = createExclusive(copy, bytes, mode);
        if (created) {
            fsyncFolder(folder);
            return copy;
        }
        if (created.error().code != EEXIST) return created.error();
    }
    return Error::fromErrno(EEXIST, "every name taken");
}

SetAsideResult setAsideIfCorrupt(const fs::path& file,
                                 const std::function<bool(std::string_view)>& parses) {
    SetAsideResult result;
    FileRead read = readFile(file);
    if (read.status == ReadStatus::missing) {
        result.outcome = SetAsideOutcome::missing;
        return result;
    }
    // A symbolic link or a folder in the file's place also ends here, and safeToRewrite is then
    // false.
    if (read.status == ReadStatus::failed) {
        result.outcome = SetAsideOutcome::unreadable;
        return result;
    }
    // Tested before parses, since a parser may well reject empty text and there would be nothing
    // to keep in a copy.
    if (read.bytes.empty()) {
        result.outcome = SetAsideOutcome::empty;
        return result;
    }
    if (parses(UnicodeText::decodeUTF8Lossy(read.bytes))) {
        result.outcome = SetAsideOutcome::parses;
        return result;
    }
    // Copies the raw bytes, not the decoded text, so invalid UTF-8 is preserved exactly as it was
    // found.
    if (auto copy = setAside(file, read.bytes)) {
        result.outcome = SetAsideOutcome::setAside;
        result.copy = std::move(copy).value();
    } else {
        result.outcome = SetAsideOutcome::copyFailed;
    }
    return result;
}

namespace testing {
void setWriteFunction(WriteFunction fn) { writeOverride() = std::move(fn); }
}  // namespace testing

}  // namespace ferrow::SafeWrite
