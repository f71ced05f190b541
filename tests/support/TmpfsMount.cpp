/*
 * Mounts a file system for a test and detaches it on destruction. A failed mount does not throw
 * but keeps its error text.
 */
#include "support/TmpfsMount.hpp"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace ferrow::test {

TmpfsMount::TmpfsMount(const std::string& mountPoint, const std::string& options, const std::string& type)
    : path_(mountPoint) {
    std::error_code ec;
    std::filesystem::create_directories(mountPoint, ec);
    if (::mount(type.c_str(), mountPoint.c_str(), type.c_str(), 0, options.empty() ? nullptr : options.c_str()) == 0) {
        mounted_ = true;
    } else {
        error_ = std::strerror(errno);
    }
}

TmpfsMount::~TmpfsMount() { unmount(); }

void TmpfsMount::unmount() {
    // Detaching works even while files below are open; the cleared flag makes a second call do
    // nothing.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    mounted_ = false;
}

}  // namespace ferrow::test
