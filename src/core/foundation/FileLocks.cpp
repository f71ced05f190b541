#include "foundation/FileLocks.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>

namespace fs = std::filesystem;

namespace ferrow::FileLocks {

namespace {

struct Table {
    std::mutex guard;
    std::map<std::string, std::unique_ptr<std::recursive_mutex>> locks;
};

// Never destroyed: a lock may still be taken by a thread that outlives
// static destruction at exit.
Table& table() {
    static Table* t = new Table;
    return *t;
}

}  // namespace

std::string standardizedPath(const fs::path& file) {
    std::error_code ec;
    fs::path abs = file.is_absolute() ? file : fs::absolute(file, ec);
    if (ec) abs = file;
    std::string s = abs.lexically_normal().string();
    // "//a" and "/a" name the same file.
    while (s.size() > 1 && s[0] == '/' && s[1] == '/') s.erase(0, 1);
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::recursive_mutex& lock(const fs::path& file) {
    const std::string key = standardizedPath(file);
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.guard);
    auto& slot = t.locks[key];
    if (!slot) slot = std::make_unique<std::recursive_mutex>();
    return *slot;
}

namespace {

// How deep this thread is inside AcrossProcesses locks, per file.
std::map<std::string, int>& depths() {
    thread_local std::map<std::string, int> d;
    return d;
}

}  // namespace

fs::path AcrossProcesses::lockFile(const fs::path& file) {
    fs::path lock = file;
    lock += ".lock";
    return lock;
}

AcrossProcesses::AcrossProcesses(const fs::path& file) : key_(standardizedPath(file)) {
    if (depths()[key_]++ > 0) return;  // the outer one holds it
    std::error_code ec;
    const fs::path folder = fs::path(key_).parent_path();
    if (!folder.empty()) fs::create_directories(folder, ec);
    fd_ = ::open(lockFile(key_).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
}

AcrossProcesses::~AcrossProcesses() {
    auto it = depths().find(key_);
    if (it != depths().end() && --it->second == 0) depths().erase(it);
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

}  // namespace ferrow::FileLocks
