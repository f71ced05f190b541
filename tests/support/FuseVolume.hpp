#pragma once
// A card's own file system for the life of a test: a FAT32 or exFAT image
// made with mkfs.vfat or mkfs.exfat and mounted through FUSE (fusefat,
// exfat-fuse), as a card reader's card is where the kernel has no driver
// for them. Both drivers give a file a new inode number when it is read
// again and report its change time as its modification time, so a rewrite
// that puts size and time back leaves no mark in a file's status. Tests
// skip (fail under CI) where FUSE cannot mount.

#include <string>

namespace ferrow::test {

class FuseVolume {
public:
    enum class Kind { fat32, exfat };

    // Makes `image` (size in MiB) and mounts it at `mountPoint` (created).
    // exFAT's driver reads the image through a loop device; FAT32's does
    // too `onLoopDevice`, whose own count of bytes read then tells what
    // reached the card.
    FuseVolume(Kind kind, const std::string& image, const std::string& mountPoint, int sizeMiB = 64,
               bool onLoopDevice = false);
    ~FuseVolume();
    FuseVolume(const FuseVolume&) = delete;
    FuseVolume& operator=(const FuseVolume&) = delete;

    bool mounted() const { return mounted_; }
    // The loop device the driver reads ("/dev/loop3"); empty without one.
    const std::string& device() const { return loopDevice_; }
    const std::string& error() const { return error_; }
    static const char* name(Kind kind) { return kind == Kind::fat32 ? "FAT32" : "exFAT"; }

private:
    std::string mountPoint_;
    std::string loopDevice_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace ferrow::test
