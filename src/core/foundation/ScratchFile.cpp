#include "foundation/ScratchFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "foundation/SafeWrite.hpp"

namespace ferrow {

Result<ScratchFile> ScratchFile::create(std::string_view bytes, std::string_view suffix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::string pattern = folder + "/ferrow-XXXXXXXXXX" + std::string(suffix);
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
