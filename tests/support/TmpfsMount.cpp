#include "support/TmpfsMount.hpp"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace ferrow::test {

TmpfsMount::TmpfsMount(const std::string& mountPoint, const std::string& options) : path_(mountPoint) {
    std::error_code ec;
    std::filesystem::create_directories(mountPoint, ec);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options.c_str()) == 0) {
        mounted_ = true;
    } else {
        error_ = std::strerror(errno);
    }
}

TmpfsMount::~TmpfsMount() { unmount(); }

void TmpfsMount::unmount() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    mounted_ = false;
}

}  // namespace ferrow::test
