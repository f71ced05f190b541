/*
 * Formats an image file, mounts it through a FUSE driver and undoes both mount and loop device at
 * the end. The constructor runs its steps in order: size the image, format it, attach a loop
 * device if needed, start the driver, then wait for the mount to appear. A step that is seen to
 * fail stores a message and returns instead of throwing, so the destructor still runs and releases
 * what was set up. Callers therefore check mounted() before using the folder.
 */
#include "support/FuseVolume.hpp"

#include <linux/magic.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <spawn.h>

#include <cerrno>
#include <cstring>

#include <filesystem>

#include "foundation/ProcessRunner.hpp"
#include "support/Eventually.hpp"

namespace ferrow::test {

namespace {

// Falls back to the first candidate when none exists, so the list must not be empty; the missing
// program then shows up when it is run.
std::string firstExisting(const std::vector<std::string>& candidates) {
    for (const std::string& c : candidates)
        if (std::filesystem::exists(c)) return c;
    return candidates.front();
}

// An ordinary folder also answers statfs, so the file system type is what tells a mounted volume
// from the bare mount point.
bool isFuseMount(const std::string& path) {
    struct statfs info {};
    return ::statfs(path.c_str(), &info) == 0 && static_cast<unsigned long>(info.f_type) == FUSE_SUPER_MAGIC;
}

}  // namespace

FuseVolume::FuseVolume(Kind kind, const std::string& image, const std::string& mountPoint, int sizeMiB,
                       bool onLoopDevice)
    : mountPoint_(mountPoint) {
    std::error_code ec;
    std::filesystem::create_directories(mountPoint, ec);
    std::filesystem::resize_file(image, 0, ec);
    {
        std::FILE* f = std::fopen(image.c_str(), "wb");
        if (!f) {
            error_ = "cannot make " + image;
            return;
        }
        std::fclose(f);
    }
    // Widened before multiplying, as 2048 MiB in bytes would already overflow a 32-bit int. The
    // default 64 gives 67108864 bytes, added without writing them.
    std::filesystem::resize_file(image, static_cast<std::uintmax_t>(sizeMiB) * 1024 * 1024, ec);
    const ProcessResult made =
        kind == Kind::fat32
            ? ProcessRunner::run(firstExisting({"/usr/sbin/mkfs.vfat", "/sbin/mkfs.vfat"}), {"-F", "32", image}, 60)
            : ProcessRunner::run(firstExisting({"/usr/sbin/mkfs.exfat", "/sbin/mkfs.exfat"}), {image}, 60);
    if (!made.ok()) {
        error_ = std::string(kind == Kind::fat32 ? "mkfs.vfat: " : "mkfs.exfat: ") + made.stderrText;
        return;
    }
    // The driver goes to the background once it has mounted; its output
    // is not kept, so nothing waits for the background driver's end.
    const std::string driver = kind == Kind::fat32
                                   ? firstExisting({"/usr/bin/fusefat", "/bin/fusefat"})
                                   : firstExisting({"/usr/sbin/mount.exfat-fuse", "/sbin/mount.exfat-fuse"});
    // exFAT's driver mounts a block device when run as root: the image is
    // attached to a loop device first.
    std::string device = image;
    if (kind == Kind::exfat || onLoopDevice) {
        const ProcessResult attached =
            ProcessRunner::run(firstExisting({"/usr/sbin/losetup", "/sbin/losetup"}), {"--find", "--show", image}, 60);
        if (!attached.ok()) {
            error_ = "losetup: " + attached.stderrText;
            return;
        }
        // losetup prints the device and a newline; "/dev/loop3\n" becomes "/dev/loop3".
        device = attached.stdoutText.substr(0, attached.stdoutText.find('\n'));
        // Recorded at once, so the destructor detaches the device even if a later step fails.
        loopDevice_ = device;
    }
    const std::vector<std::string> arguments =
        kind == Kind::fat32 ? std::vector<std::string>{"-o", "rw+", device, mountPoint}
                            : std::vector<std::string>{device, mountPoint};
    // Started plainly, as a shell would (no signals held back, no tether
    // to this thread): the driver outlives the start and serves the mount.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // The argument array points into driver and arguments, which must stay unchanged until the
    // spawn.
    std::vector<char*> argv{const_cast<char*>(driver.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* envp[] = {path, nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, driver.c_str(), &files, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
        // posix_spawn returns its error number rather than setting errno, so that value is what
        // gets turned into text.
        error_ = "cannot start " + driver + ": " + std::strerror(spawned);
        return;
    }
    int status = 0;
    // Waits for the process started above, trying again when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error_ = driver + " could not mount " + image;
        return;
    }
    // A clean exit alone is not taken as proof: the mount point is polled for up to 30 seconds
    // until it reports FUSE.
    mounted_ = eventually([&] { return isFuseMount(mountPoint); }, 30);
    if (!mounted_) error_ = "the FUSE driver did not mount " + image;
}

// Unmounts before detaching, since the driver uses the loop device while mounted. A refused
// fusermount is followed by a lazy umount.
FuseVolume::~FuseVolume() {
    if (mounted_) {
        if (!ProcessRunner::run(firstExisting({"/usr/bin/fusermount", "/bin/fusermount"}), {"-u", mountPoint_}, 60).ok())
            (void)ProcessRunner::run(firstExisting({"/usr/bin/umount", "/bin/umount"}), {"-l", mountPoint_}, 60);
    }
    if (!loopDevice_.empty())
        (void)ProcessRunner::run(firstExisting({"/usr/sbin/losetup", "/sbin/losetup"}), {"-d", loopDevice_}, 60);
}

}  // namespace ferrow::test
