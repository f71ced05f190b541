/*
 * Runs a Python FUSE script as a child process that shows a folder at a mount point. The
 * constructor starts the child, then waits until the mount appears, the child ends or 30 seconds
 * pass, and leaves a reason in error_ if there is no mount. pid_ stays positive only while there
 * is a child to reap, and the destructor relies on that when it unmounts and waits.
 */
#include "support/MisreadingReader.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <spawn.h>
#include <sys/vfs.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "foundation/ProcessRunner.hpp"
#include "support/Eventually.hpp"

namespace ferrow::test {

namespace {

// The mount point exists as a plain folder beforehand, so the file system type is what shows that
// FUSE has taken it over.
bool fuseMounted(const std::string& path) {
    struct statfs info {};
    return ::statfs(path.c_str(), &info) == 0 && static_cast<unsigned long>(info.f_type) == FUSE_SUPER_MAGIC;
}

}  // namespace

MisreadingReader::MisreadingReader(const std::string& source, const std::string& mountPoint, const std::string& name,
                                   const std::string& command, const std::string& gate)
    : mountPoint_(mountPoint) {
    std::error_code ec;
    std::filesystem::create_directories(mountPoint, ec);
    const std::string python = "/usr/bin/python3";
    const std::string script = std::string(FERROW_FIXTURES_DIR) + "/fuse/misreading_reader.py";
    std::vector<std::string> args{python, script, source, mountPoint, name, command};
    if (!gate.empty()) args.push_back(gate);
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must stay unchanged until the spawn.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    // The child gets PATH and nothing else of the test's environment.
    char* envp[] = {path, nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    // posix_spawn returns the error number itself, so strerror is given that and not errno.
    const int spawned = ::posix_spawn(&pid_, python.c_str(), &files, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
        pid_ = -1;
        error_ = std::string("cannot start the FUSE reader: ") + std::strerror(spawned);
        return;
    }
    bool ended = false;
    (void)eventually(
        [&] {
            int status = 0;
            ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
            return ended || fuseMounted(mountPoint);
        },
        30);
    if (ended) {
        // The waitpid above has already reaped the child, so its pid must not be signalled or
        // waited for again.
        pid_ = -1;
        error_ = "the FUSE reader ended before it mounted (python3-fusepy missing?)";
        return;
    }
    mounted_ = fuseMounted(mountPoint);
    if (!mounted_) error_ = "the FUSE reader did not mount " + mountPoint;
}

MisreadingReader::~MisreadingReader() {
    if (mounted_) (void)ProcessRunner::run("/usr/bin/fusermount", {"-u", mountPoint_}, 60);
    if (pid_ > 0) {
        // A mounted reader is left to end through the unmount; without a mount it needs the
        // signal.
        if (!mounted_) ::kill(pid_, SIGTERM);
        int status = 0;
        // Reaps the child so that no zombie is left, and waits again when a signal interrupts the
        // call.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace ferrow::test
