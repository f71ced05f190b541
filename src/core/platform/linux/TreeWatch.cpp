#include "platform/TreeWatch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ferrow {

namespace {

// Everything that can change what a file holds or which file a name names;
// reading sends none of these.
constexpr std::uint32_t kChanges = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                                   IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_ONLYDIR;

std::string below(const std::string& folder, const char* name) {
    return folder.empty() ? std::string(name) : folder + "/" + name;
}

}  // namespace

TreeWatch::TreeWatch(const std::filesystem::path& folder) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        intact_ = false;
        return;
    }
    add(folder, "");
}

TreeWatch::~TreeWatch() {
    if (fd_ >= 0) ::close(fd_);
}

void TreeWatch::add(const std::filesystem::path& folder, const std::string& relative) {
    // The folder is watched before it is listed: a folder made inside it
    // meanwhile is a change, never a folder missed.
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), kChanges);
    if (wd < 0) {
        intact_ = false;
        return;
    }
    folders_[wd] = relative;
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) {
        intact_ = false;
        return;
    }
    DIR* dir = ::fdopendir(dfd);
    if (!dir) {
        ::close(dfd);
        intact_ = false;
        return;
    }
    std::vector<std::string> subfolders;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            intact_ = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) subfolders.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : subfolders) add(folder / name, below(relative, name.c_str()));
}

void TreeWatch::drain() const {
    if (fd_ < 0) return;
    alignas(struct inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) intact_ = false;
            return;
        }
        if (n == 0) return;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                intact_ = false;
                continue;
            }
            // The file system left (unmounted, perhaps to be mounted again):
            // nothing below can be vouched for from here on, but nothing is
            // known to have changed either. The kernel then lets the watch go.
            if (event->mask & IN_UNMOUNT) {
                intact_ = false;
                unmounted_.insert(event->wd);
                continue;
            }
            if ((event->mask & IN_IGNORED) && unmounted_.count(event->wd)) continue;
            const auto folder = folders_.find(event->wd);
            if (folder == folders_.end()) continue;
            const bool named = event->len > 0 && event->name[0] != '\0';
            // A folder's own attributes or times (which the kernel may tell
            // as a modification) change none of its files.
            if ((event->mask & ~static_cast<std::uint32_t>(IN_ISDIR | IN_ATTRIB | IN_MODIFY)) == 0 &&
                (!named || (event->mask & IN_ISDIR)))
                continue;
            if (named) {
                changed_.insert(below(folder->second, event->name));
                continue;
            }
            // The watched folder itself went, was moved, or its file system
            // left: everything below it changed.
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                if (folder->second.empty()) {
                    intact_ = false;
                } else {
                    changed_.insert(folder->second);
                }
            }
        }
    }
}

bool TreeWatch::intact() const {
    std::lock_guard<std::mutex> guard(lock_);
    drain();
    return intact_;
}

bool TreeWatch::changed(const std::string& relative) const {
    std::lock_guard<std::mutex> guard(lock_);
    drain();
    if (changed_.count(relative)) return true;
    for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1))
        if (changed_.count(relative.substr(0, slash))) return true;
    return false;
}

}  // namespace ferrow
