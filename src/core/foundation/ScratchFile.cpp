#include "foundation/ScratchFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace ferrow {

Result<ScratchFile> ScratchFile::create(std::string_view bytes, std::string_view suffix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::string pattern = folder + "/ferrow-XXXXXXXXXX" + std::string(suffix);
    const int fd = ::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) return Error::fromErrno(errno);
    ScratchFile file(pattern);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Error error = n < 0 ? Error::fromErrno(errno) : Error{EIO, "short write"};
            ::close(fd);
            return error;  // `file` removes what was made
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return Error::fromErrno(errno);
    return file;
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
