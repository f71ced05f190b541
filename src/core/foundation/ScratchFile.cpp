#include "foundation/ScratchFile.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/SafeWrite.hpp"

namespace ferrow {

namespace {

constexpr std::string_view kPrefix = "ferrow-";
constexpr std::size_t kRandom = 6;  // as many as mkostemps replaces

std::string scratchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The process id in a scratch file's name ("ferrow-<pid>-<six>" and a
// suffix), or 0 for any other name.
pid_t ownerOf(std::string_view name) {
    if (name.substr(0, kPrefix.size()) != kPrefix) return 0;
    name.remove_prefix(kPrefix.size());
    std::size_t digits = 0;
    while (digits < name.size() && isDigit(name[digits])) ++digits;
    if (digits == 0 || digits > 9 || name[0] == '0' || digits >= name.size() || name[digits] != '-') return 0;
    const std::string_view random = name.substr(digits + 1, kRandom);
    if (random.size() != kRandom) return 0;
    for (const char c : random)
        if (!isAlnum(c)) return 0;
    // The suffix, when there is one, begins with a dot.
    const std::string_view suffix = name.substr(digits + 1 + kRandom);
    if (!suffix.empty() && suffix.front() != '.') return 0;
    return static_cast<pid_t>(std::strtol(std::string(name.substr(0, digits)).c_str(), nullptr, 10));
}

}  // namespace

int ScratchFile::removeLeftBehind() {
    const std::string folder = scratchFolder();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t owner = ownerOf(entry->d_name);
        if (owner <= 0 || owner == ::getpid()) continue;
        // Its process is gone: no other process can have it in use (one
        // that is running, or whose liveness cannot be told, keeps it).
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) ||
            st.st_uid != ::geteuid())
            continue;
        if (::unlinkat(fd, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

Result<ScratchFile> ScratchFile::create(std::string_view bytes, std::string_view suffix) {
    std::string pattern = scratchFolder() + "/" + std::string(kPrefix) + std::to_string(::getpid()) + "-" +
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
    const std::string start = scratchFolder() + "/" + std::string(kPrefix) + std::to_string(::getpid()) + "-";
    // A name another process took meanwhile is passed over for the next
    // one: mkfifo never opens or replaces what is there.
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
