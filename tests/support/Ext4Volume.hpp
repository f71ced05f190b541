#pragma once
// A real ext4 drive for the life of a test: an image file made with
// mkfs.ext4 and loop-mounted, where the machine allows it (root, loop
// devices). Tests skip (fail under CI) when it does not.

#include <string>

namespace ferrow::test {

class Ext4Volume {
public:
    // Makes `image` (size in MiB) and mounts it at `mountPoint` (created).
    Ext4Volume(const std::string& image, const std::string& mountPoint, int sizeMiB = 16);
    ~Ext4Volume();
    Ext4Volume(const Ext4Volume&) = delete;
    Ext4Volume& operator=(const Ext4Volume&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    std::string mountPoint_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace ferrow::test
