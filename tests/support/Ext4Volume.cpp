#include "support/Ext4Volume.hpp"

#include <filesystem>

#include "foundation/ProcessRunner.hpp"

namespace ferrow::test {

namespace {

std::string firstOf(const std::vector<std::string>& candidates) {
    for (const std::string& c : candidates)
        if (std::filesystem::exists(c)) return c;
    return candidates.front();
}

}  // namespace

Ext4Volume::Ext4Volume(const std::string& image, const std::string& mountPoint, int sizeMiB)
    : mountPoint_(mountPoint) {
    std::error_code ec;
    std::filesystem::create_directories(mountPoint, ec);
    const ProcessResult made = ProcessRunner::run(firstOf({"/usr/sbin/mkfs.ext4", "/sbin/mkfs.ext4"}),
                                                  {"-q", "-F", image, std::to_string(sizeMiB) + "M"}, 60);
    if (!made.ok()) {
        error_ = "mkfs.ext4: " + made.stderrText;
        return;
    }
    const ProcessResult mount =
        ProcessRunner::run(firstOf({"/usr/bin/mount", "/bin/mount"}), {"-o", "loop", image, mountPoint}, 60);
    if (!mount.ok()) {
        error_ = "mount: " + mount.stderrText;
        return;
    }
    mounted_ = true;
}

Ext4Volume::~Ext4Volume() {
    // A lazy unmount that fails leaves a mount in the test's temporary folder:
    // nothing a destructor can mend, and the next test starts its own.
    if (mounted_) (void)ProcessRunner::run(firstOf({"/usr/bin/umount", "/bin/umount"}), {"-l", mountPoint_}, 60);
}

}  // namespace ferrow::test
