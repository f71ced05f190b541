#pragma once
// A real tmpfs mounted for the life of a test, where the machine allows it
// (root with the mount capability). Tests skip when it does not. `type`
// "ramfs" mounts a ramfs instead: it keeps every page and refuses reads past
// the page cache.

#include <string>

namespace ferrow::test {

class TmpfsMount {
public:
    // Creates `mountPoint` and mounts a small tmpfs (or `type`) there.
    explicit TmpfsMount(const std::string& mountPoint, const std::string& options = "size=4m",
                        const std::string& type = "tmpfs");
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return mounted_; }
    // Takes the file system away now (lazily, as a pulled drive goes): the
    // mount point is a plain folder again.
    void unmount();
    const std::string& error() const { return error_; }

private:
    std::string path_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace ferrow::test
