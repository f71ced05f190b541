#include "engine/records/CardReread.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "foundation/ContentHash.hpp"
#include "foundation/ThreadName.hpp"

namespace ferrow {

namespace {

namespace fs = std::filesystem;

struct Descriptor {
    int fd = -1;
    explicit Descriptor(int fd) : fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// The parts of a relative path; none when one of them could leave the
// folder or name nothing.
std::optional<std::vector<std::string>> partsOf(const std::string& relative) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        std::string part = relative.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

}  // namespace

CardReread::CardReread(std::vector<File> files, std::stop_token runStop)
    : files_(std::move(files)), runStop_(std::move(runStop)) {
    for (const File& f : files_) listed_.insert(Key{f.folder.string(), f.relative});
    thread_ = std::jthread([this](std::stop_token own) { readAll(own); });
}

CardReread::~CardReread() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

std::optional<std::string> CardReread::readNow(const fs::path& folder, const std::string& relative,
                                               const std::function<bool()>& stop) {
    const auto parts = partsOf(relative);
    if (!parts) return std::nullopt;
    Descriptor at(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (at.fd < 0) return std::nullopt;
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
        const int next = ::openat(at.fd, (*parts)[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return std::nullopt;
        ::close(at.fd);
        at.fd = next;
    }
    const Descriptor file(::openat(at.fd, parts->back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0) return std::nullopt;
    // The bytes the system may still hold from the copy are let go: what is
    // hashed is read from the card.
    (void)::posix_fadvise(file.fd, 0, 0, POSIX_FADV_DONTNEED);
    (void)::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::optional<ContentHash> hash = ContentHash::ofOpenFile(file.fd, stop);
    if (!hash) return std::nullopt;
    return std::move(hash->sha256);
}

void CardReread::readAll(const std::stop_token& own) {
    setCurrentThreadName("card-reread");
    const auto stopped = [this, &own] { return own.stop_requested() || runStop_.stop_requested(); };
    for (const File& f : files_) {
        if (stopped()) break;
        std::optional<std::string> sha = readNow(f.folder, f.relative, stopped);
        if (stopped()) break;  // a read cut short proves nothing either way
        {
            std::lock_guard<std::mutex> guard(lock_);
            results_.insert_or_assign(Key{f.folder.string(), f.relative}, std::move(sha));
        }
        done_.notify_all();
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        finished_ = true;
    }
    done_.notify_all();
}

std::optional<std::string> CardReread::sha256(const fs::path& folder, const std::string& relative) const {
    const Key key{folder.string(), relative};
    if (!listed_.count(key)) return readNow(folder, relative, [this] { return runStop_.stop_requested(); });
    std::unique_lock<std::mutex> guard(lock_);
    done_.wait(guard, [&] { return finished_ || results_.count(key) > 0; });
    const auto it = results_.find(key);
    if (it == results_.end()) return std::nullopt;
    return it->second;
}

}  // namespace ferrow
