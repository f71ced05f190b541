#include "foundation/ScratchFile.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "foundation/SafeWrite.hpp"

namespace ferrow {

namespace {

constexpr std::string_view kPrefix = "ferrow-";
// A process's folder while it is being made: never a name the clean-up takes.
constexpr std::string_view kMakingPrefix = ".ferrow-making-";
constexpr std::size_t kRandom = 6;  // as many as mkostemps replaces

std::string scratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether a name is "ferrow-<pid>-<six>" followed by nothing or by a suffix
// that begins with a dot, as `withSuffix` asks.
bool isScratchName(std::string_view name, bool withSuffix) {
    if (name.substr(0, kPrefix.size()) != kPrefix) return false;
    name.remove_prefix(kPrefix.size());
    std::size_t digits = 0;
    while (digits < name.size() && isDigit(name[digits])) ++digits;
    if (digits == 0 || digits > 9 || name[0] == '0' || digits >= name.size() || name[digits] != '-') return false;
    const std::string_view random = name.substr(digits + 1, kRandom);
    if (random.size() != kRandom) return false;
    for (const char c : random)
        if (!isAlnum(c)) return false;
    const std::string_view suffix = name.substr(digits + 1 + kRandom);
    return withSuffix ? suffix.empty() || suffix.front() == '.' : suffix.empty();
}

// This process's own scratch folder: made at the first scratch file, kept
// locked (flock on the folder itself) for the process's whole life, and
// removed, when empty, as the process ends. The lock is the process's
// liveness: a process id says nothing to a program in another PID namespace
// that shares the temporary folder, where every id of this one looks gone.
class OwnFolder {
public:
    ~OwnFolder() {
        std::lock_guard guard(mutex_);
        if (owner_ != ::getpid()) return;
        for (const auto& [parent, made] : made_) {
            ::rmdir(made.path.c_str());  // only when empty: a file still in use keeps it
            ::close(made.fd);
        }
    }

    Result<std::string> path() {
        std::lock_guard guard(mutex_);
        // A child forked without exec makes its own folders: the parent's
        // locks say nothing about it (its copies of them are left open, as
        // closing one lets go of nothing).
        if (owner_ != ::getpid()) {
            made_.clear();
            owner_ = ::getpid();
        }
        const std::string folder = scratchFolder();
        if (const auto found = made_.find(folder); found != made_.end()) {
            struct stat st {};
            if (::fstat(found->second.fd, &st) == 0 && st.st_nlink > 0) return found->second.path;
            // Removed from under this process: a new one is made.
            ::close(found->second.fd);
            made_.erase(found);
        }
        const std::string pid = std::to_string(::getpid());
        int error = EEXIST;
        for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
            std::string making = folder + "/" + std::string(kMakingPrefix) + pid + "-" + std::string(kRandom, 'X');
            if (!::mkdtemp(making.data())) return Error::fromErrno(errno, folder);
            const int fd = ::open(making.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                error = errno;
                if (fd >= 0) ::close(fd);
                ::rmdir(making.c_str());
                return Error::fromErrno(error, making);
            }
            // Locked before it takes the name the clean-up looks for, and
            // never put over anything already there.
            const std::string named =
                folder + "/" + std::string(kPrefix) + pid + "-" + making.substr(making.size() - kRandom);
            int renamed = ::renameat2(AT_FDCWD, making.c_str(), AT_FDCWD, named.c_str(), RENAME_NOREPLACE);
            struct stat there {};
            // A file system that cannot refuse to replace: the name must be free.
            if (renamed != 0 && errno == EINVAL && ::lstat(named.c_str(), &there) != 0 && errno == ENOENT)
                renamed = ::rename(making.c_str(), named.c_str());
            if (renamed == 0) {
                made_[folder] = Made{fd, named};
                return named;
            }
            error = errno;
            ::close(fd);
            ::rmdir(making.c_str());
        }
        return Error::fromErrno(error, folder);
    }

private:
    struct Made {
        int fd = -1;  // open, and locked, for the process's life
        std::string path;
    };
    std::mutex mutex_;
    pid_t owner_ = 0;
    std::map<std::string, Made> made_;  // by the temporary folder it was made in
};

OwnFolder& ownFolder() {
    static OwnFolder folder;
    return folder;
}

// Removes the files and FIFOs of the scratch folder `name` of `parent` and
// then the folder, when its owner's lock can be taken: the owner has ended.
// Returns how many files went.
int removeIfEnded(int parent, const char* name) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    // A folder whose lock is held belongs to a process that runs, in this
    // PID namespace or any other.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return 0;
    }
    const int listing = ::dup(fd);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0) ::close(listing);
        ::close(fd);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat file {};
        if (::fstatat(fd, entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0 ||
            !(S_ISREG(file.st_mode) || S_ISFIFO(file.st_mode)) || file.st_uid != ::geteuid())
            continue;
        if (::unlinkat(fd, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    // Anything else in it (a link, a folder) keeps the folder.
    ::unlinkat(parent, name, AT_REMOVEDIR);
    ::close(fd);
    return removed;
}

}  // namespace

int ScratchFile::removeLeftBehind() {
    const std::string folder = scratchFolder();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    const int listing = ::dup(fd);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0) ::close(listing);
        ::close(fd);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!isScratchName(entry->d_name, false)) continue;
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
        removed += removeIfEnded(fd, entry->d_name);
    }
    ::closedir(dir);
    ::close(fd);
    return removed;
}

Result<ScratchFile> ScratchFile::create(std::string_view bytes, std::string_view suffix) {
    const auto folder = ownFolder().path();
    if (!folder) return folder.error();
    std::string pattern = *folder + "/" + std::string(kPrefix) + std::to_string(::getpid()) + "-" +
                          std::string(kRandom, 'X') + std::string(suffix);
    const int fd = ::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) return Error::fromErrno(errno);
    ScratchFile file(pattern);
    if (auto written = SafeWrite::writeAll(fd, bytes); !written) {
        ::close(fd);
        return written.error();  // `file` removes what was made
    }
    if (::close(fd) != 0) return Error::fromErrno(errno);
    return file;
}

Result<ScratchFile> ScratchFile::createFifo(std::string_view suffix) {
    static constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const auto folder = ownFolder().path();
    if (!folder) return folder.error();
    const std::string start = *folder + "/" + std::string(kPrefix) + std::to_string(::getpid()) + "-";
    // A name taken meanwhile is passed over for the next one: mkfifo never
    // opens or replaces what is there.
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        unsigned char random[kRandom];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return Error::fromErrno(errno);
        std::string path = start;
        for (const unsigned char r : random) path += letters[r % letters.size()];
        path += suffix;
        if (::mkfifo(path.c_str(), 0600) == 0) return ScratchFile(std::move(path));
        error = errno;
    }
    return Error::fromErrno(error);
}
ScratchFile::ScratchFile(ScratchFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

ScratchFile& ScratchFile::operator=(ScratchFile&& other) noexcept {
    if (this != &other) {
        if (!path_.empty()) ::unlink(path_.c_str());
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

ScratchFile::~ScratchFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace ferrow
