#pragma once
// Cards as block devices for the benchmarks that need a real one: an ext4
// image of a card folder on a loop device, its own count of sectors read,
// and the control groups that hold a run to a memory limit or throttle its
// reads of the card as a card reader would. Every facility a machine may
// lack (root, loop devices, a cgroup controller) is found out here, with the
// reason in words when it is missing, for the bench to print.
//
// Control groups: the version 1 hierarchy of a controller where it is
// mounted (/sys/fs/cgroup/<controller>), else the version 2 one where the
// controller is enabled there. A bench's group is made below the group this
// process is in, so that whatever limits the machine puts on this process
// still hold for the runs.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "foundation/ProcessRunner.hpp"

namespace ferrow::bench {

inline bool writeText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

inline std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void dropCaches() {
    ::sync();
    writeText("/proc/sys/vm/drop_caches", "3");
}

inline std::uintmax_t envNumber(const char* name, std::uintmax_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    const long long n = std::atoll(v);
    return n > 0 ? static_cast<std::uintmax_t>(n) : fallback;
}

// A control group of one controller, made for a bench and removed with it.
class BenchGroup {
public:
    enum class Kind { memory, io };

    BenchGroup() = default;
    BenchGroup(const BenchGroup&) = delete;
    BenchGroup& operator=(const BenchGroup&) = delete;
    ~BenchGroup() {
        if (!path_.empty()) ::rmdir(path_.c_str());
        if (!parent_.empty()) ::rmdir(parent_.c_str());
    }

    // Makes the group `name` for the controller; false with `why` when the
    // machine has no such controller that can be used.
    bool make(Kind kind, const std::string& name, std::string& why) {
        namespace fs = std::filesystem;
        kind_ = kind;
        const std::string v1 = kind == Kind::memory ? "memory" : "blkio";
        const std::string v2 = kind == Kind::memory ? "memory" : "io";
        if (fs::exists("/sys/fs/cgroup/" + v1 + "/cgroup.procs")) {
            version_ = 1;
            return place(fs::path("/sys/fs/cgroup") / v1 / ownGroup(v1 + ":"), name, why);
        }
        for (const fs::path& root : {fs::path("/sys/fs/cgroup"), fs::path("/sys/fs/cgroup/unified")}) {
            if (!fs::exists(root / "cgroup.controllers")) continue;
            std::istringstream offered(readText(root / "cgroup.controllers"));
            bool has = false;
            for (std::string c; offered >> c;) has = has || c == v2;
            if (!has) continue;
            version_ = 2;
            // Version 2 lets a group use a controller only when its parent
            // hands it down, and puts no process in a group that hands down:
            // the bench's group sits below one of its own that does.
            const fs::path parent = root / ownGroup("0:") / (name + "-parent");
            std::error_code ec;
            fs::create_directories(parent, ec);
            parent_ = parent;
            if (!writeText(parent / "cgroup.subtree_control", "+" + v2)) {
                why = "the cgroup v2 " + v2 + " controller cannot be handed to a group here";
                return false;
            }
            return place(parent, name, why);
        }
        why = "this kernel offers no " + std::string(kind == Kind::memory ? "memory" : "block-I/O") +
              " cgroup controller (neither /sys/fs/cgroup/" + v1 + " nor a cgroup v2 hierarchy with \"" + v2 + "\")";
        return false;
    }

    // Holds the group's processes to `bytes` of memory, the page cache
    // they cause included (their own memory too: a limit below what the run
    // and its tools need gets them killed, which oomKills() tells).
    bool limitMemory(std::uintmax_t bytes) {
        return writeText(path_ / (version_ == 1 ? "memory.limit_in_bytes" : "memory.max"), std::to_string(bytes));
    }

    // The processes of the group the kernel has killed for want of memory.
    std::uint64_t oomKills() const {
        std::istringstream in(readText(path_ / (version_ == 1 ? "memory.oom_control" : "memory.events")));
        std::string key;
        std::uint64_t value = 0;
        while (in >> key >> value)
            if (key == "oom_kill") return value;
        return 0;
    }

    // Throttles the group's reads of the block device `majorMinor`
    // ("7:0") to `bytesPerSecond`.
    bool throttleReads(const std::string& majorMinor, std::uintmax_t bytesPerSecond) {
        if (version_ == 1)
            return writeText(path_ / "blkio.throttle.read_bps_device",
                             majorMinor + " " + std::to_string(bytesPerSecond));
        return writeText(path_ / "io.max", majorMinor + " rbps=" + std::to_string(bytesPerSecond));
    }

    // What this is, for the bench's report.
    std::string describe() const {
        if (kind_ == Kind::memory)
            return version_ == 1 ? "a cgroup v1 memory limit (memory.limit_in_bytes)" : "a cgroup v2 memory.max";
        return version_ == 1 ? "the block-I/O controller (cgroup v1 blkio.throttle.read_bps_device)"
                             : "the block-I/O controller (cgroup v2 io.max rbps)";
    }

    const std::filesystem::path& path() const { return path_; }

private:
    // The group this process is in, in the hierarchy whose /proc/self/cgroup
    // line holds `field` ("memory:" for version 1, "0:" for version 2),
    // relative to that hierarchy's root.
    static std::string ownGroup(const std::string& field) {
        std::istringstream lines(readText("/proc/self/cgroup"));
        for (std::string line; std::getline(lines, line);) {
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            const std::string rest = line.substr(colon + 1);
            const bool match = field == "0:" ? line.rfind("0::", 0) == 0
                                             : rest.rfind(field, 0) == 0 ||
                                                   rest.find("," + field) != std::string::npos;
            if (match) {
                const std::string path = line.substr(line.rfind(':') + 1);
                return path.size() > 1 ? path.substr(1) : "";
            }
        }
        return "";
    }

    bool place(const std::filesystem::path& parent, const std::string& name, std::string& why) {
        std::error_code ec;
        path_ = parent / name;
        std::filesystem::create_directories(path_, ec);
        if (ec) {
            why = "cannot make the cgroup " + path_.string() + ": " + ec.message();
            path_.clear();
            return false;
        }
        return true;
    }

    Kind kind_ = Kind::memory;
    int version_ = 1;
    std::filesystem::path path_, parent_;
};

// A card image on a loop device. `attach` finds a free device; the
// destructor unmounts and detaches it.
class LoopCard {
public:
    LoopCard() = default;
    LoopCard(const LoopCard&) = delete;
    LoopCard& operator=(const LoopCard&) = delete;
    ~LoopCard() { detach(); }

    // An ext4 image at `image` holding the folder `source` (its DCIM and
    // the rest), labelled `label`, about a tenth larger than its files.
    // With `files` (how many the folder holds) each file is given a block of
    // slack and an inode of its own: a card of many small files needs more
    // of both than the file system's defaults give.
    static bool makeImage(const std::filesystem::path& source, const std::filesystem::path& image,
                          std::uintmax_t bytes, const std::string& label, std::string& why, std::uintmax_t files = 0) {
        const std::uintmax_t mib = (bytes + files * 4096) * 11 / 10 / (1 << 20) + 64;
        std::ofstream(image).close();
        std::error_code ec;
        std::filesystem::resize_file(image, mib << 20, ec);
        if (ec) {
            why = "cannot size the card image: " + ec.message();
            return false;
        }
        std::vector<std::string> args{"-q", "-F", "-d", source.string(), "-L", label};
        if (files > 0) args.insert(args.end(), {"-N", std::to_string(files + files / 10 + 1024)});
        args.push_back(image.string());
        const ProcessResult made = ProcessRunner::run("/usr/sbin/mkfs.ext4", args, 1800);
        if (made.status != 0) why = "mkfs.ext4: " + made.stderrText;
        return made.status == 0;
    }

    // `directIO`: the device reads its image past the page cache (losetup
    // --direct-io), so that every read of the card costs a read of the disk
    // as a card's does, not a copy from the image's cached pages.
    bool attach(const std::filesystem::path& image, bool readOnly, std::string& why, bool directIO = false) {
        image_ = image;
        std::vector<std::string> args{"--find", "--show"};
        if (readOnly) args.push_back("-r");
        if (directIO) args.push_back("--direct-io=on");
        args.push_back(image.string());
        const ProcessResult loop = ProcessRunner::run("/usr/sbin/losetup", args, 60);
        device_ = loop.stdoutText;
        while (!device_.empty() && (device_.back() == '\n' || device_.back() == ' ')) device_.pop_back();
        if (loop.status != 0 || device_.empty()) {
            why = "no loop device (losetup: " + loop.stderrText + ")";
            device_.clear();
            return false;
        }
        readOnly_ = readOnly;
        majorMinor_ = readText("/sys/block/" + name() + "/dev");
        while (!majorMinor_.empty() && majorMinor_.back() == '\n') majorMinor_.pop_back();
        return true;
    }

    bool mount(const std::filesystem::path& at) {
        std::error_code ec;
        std::filesystem::create_directories(at, ec);
        if (::mount(device_.c_str(), at.c_str(), "ext4", readOnly_ ? MS_RDONLY : 0, nullptr) != 0) return false;
        mounted_ = at;
        return true;
    }

    void unmount() {
        if (mounted_.empty()) return;
        ::umount2(mounted_.c_str(), MNT_DETACH);
        mounted_.clear();
    }

    void detach() {
        unmount();
        if (!device_.empty()) (void)ProcessRunner::run("/usr/sbin/losetup", {"-d", device_}, 60);
        device_.clear();
    }

    // Unmounts the card, lets go of every page cached of it (its image's,
    // its device's) and mounts it again: a card just inserted. False when
    // it could not be mounted again.
    // A lazy unmount can leave the file system alive, its files' pages
    // cached, for the next mount of the device to find again; the card is
    // unmounted for good when nothing holds it, and every clean page of
    // the machine let go besides.
    bool remountCold(const std::filesystem::path& at) {
        if (!mounted_.empty() && ::umount2(mounted_.c_str(), 0) == 0) mounted_.clear();
        unmount();
        dropPagesOf(image_);
        dropPagesOf(device_);
        dropCaches();
        return mount(at);
    }

    // Whether the device reads its image past the page cache.
    bool directIO() const { return readText("/sys/block/" + name() + "/loop/dio").rfind("1", 0) == 0; }

    // Bytes the device has read since it was set up.
    std::uint64_t bytesRead() const { return sectorsRead() * 512; }

    // Sectors (512 bytes) the device has read since it was set up.
    std::uint64_t sectorsRead() const {
        std::istringstream in(readText("/sys/block/" + name() + "/stat"));
        std::uint64_t ios = 0, merges = 0, sectors = 0;
        in >> ios >> merges >> sectors;
        return sectors;
    }

    std::string name() const { return std::filesystem::path(device_).filename().string(); }
    const std::string& majorMinor() const { return majorMinor_; }

private:
    static void dropPagesOf(const std::filesystem::path& file) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }

    std::string device_, majorMinor_;
    std::filesystem::path mounted_, image_;
    bool readOnly_ = true;
};

// Runs argv in the groups given, with the shell as its first step only to
// join them.
inline ProcessResult runInGroups(const std::vector<std::filesystem::path>& groups,
                                 const std::vector<std::string>& argv, int timeoutSeconds = 86400,
                                 const ProcessOptions& options = {}) {
    std::string join;
    for (const auto& g : groups) join += "echo $$ > " + quoted((g / "cgroup.procs").string()) + " && ";
    std::vector<std::string> args{"-c", join + "exec \"$0\" \"$@\""};
    args.insert(args.end(), argv.begin(), argv.end());
    return ProcessRunner::run("/bin/sh", args, timeoutSeconds, options);
}

}  // namespace ferrow::bench
