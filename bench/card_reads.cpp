// How often a whole offload reads the card from its disk, on a card larger
// than the memory the run may use, beside the bare verified pipeline (the
// same as bench_offload's: rsync, sha256sum of both sides, rclone copy and
// check). The card is an ext4 image on a read-only loop device, mounted for
// the run; each side runs in a memory cgroup (version 1) whose limit keeps
// the page cache from holding the card between two reads of it. The bytes
// read are the loop device's own count of sectors read (/sys/block/loopN/
// stat), across the run, caches dropped before each side: nothing but the
// run reads that device. (The block-I/O cgroup's counters stay at zero for a
// loop device here, so they are not used.) Without a wipe the goal is 1.1
// times the card's size.
//
//   bench_card_reads
//
// FERROW_BENCH_READS_MIB: the card's size (default 1024);
// FERROW_BENCH_READS_LIMIT_MIB: the memory the run may use (default 256; a
// sanitized driver needs more); FERROW_BENCH_ROUNDS: pairs (default 2), the
// engine first in odd rounds, the bare pipeline in even ones.
// Needs root, the cgroup v1 memory controller, loop devices and mkfs.ext4; a machine without them fails the bench with the reason.

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchMedia.hpp"
#include "BenchSupport.hpp"

namespace fs = std::filesystem;
using namespace ferrow;
using namespace ferrow::bench;

namespace {

std::uintmax_t envNumber(const char* name, std::uintmax_t fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    const long long n = std::atoll(v);
    return n > 0 ? static_cast<std::uintmax_t>(n) : fallback;
}

bool writeText(const fs::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

std::string readText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sectors (512 bytes) the block device has read since it was set up.
std::uint64_t sectorsRead(const std::string& device) {
    std::istringstream in(readText("/sys/block/" + device + "/stat"));
    std::uint64_t ios = 0, merges = 0, sectors = 0;
    in >> ios >> merges >> sectors;
    return sectors;
}

void dropCaches() {
    ::sync();
    writeText("/proc/sys/vm/drop_caches", "3");
}

struct Run {
    int status = -1;
    double seconds = 0;
    std::string output;
};

// Runs argv with the shell as its first step only to join the cgroups.
Run inGroups(const std::vector<fs::path>& groups, const std::vector<std::string>& argv) {
    std::string join;
    for (const fs::path& g : groups) join += "echo $$ > " + quoted((g / "cgroup.procs").string()) + " && ";
    std::vector<std::string> args{"-c", join + "exec \"$0\" \"$@\""};
    args.insert(args.end(), argv.begin(), argv.end());
    const auto start = Steady::now();
    const ProcessResult r = ProcessRunner::run("/bin/sh", args, 86400);
    return Run{r.status, since(start), r.stdoutText + r.stderrText};
}

int fail(const std::string& why) {
    std::printf("RESULT card's bytes read from disk: the bench could not run: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main() {
    if (::geteuid() != 0) return fail("needs root (loop devices, cgroups, dropping caches)");
    const fs::path memoryRoot = "/sys/fs/cgroup/memory";
    if (!fs::exists(memoryRoot / "cgroup.procs")) return fail("no cgroup v1 memory controller here");

    const std::uintmax_t mib = envNumber("FERROW_BENCH_READS_MIB", 1024);
    const std::uintmax_t limitMib = envNumber("FERROW_BENCH_READS_LIMIT_MIB", 256);
    const int rounds = static_cast<int>(envNumber("FERROW_BENCH_ROUNDS", 2));

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ferrow-bench-reads-XXXXXX";
    if (!::mkdtemp(pattern.data())) return fail("no temporary folder");
    const fs::path root = pattern;
    std::printf("card-reads bench in %s; %s\n", root.c_str(), machineLoad().c_str());

    // Clips of about 64 MiB and a few stills, made as bench_offload makes them.
    const int clips = static_cast<int>(std::max<std::uintmax_t>(2, mib / 64));
    const MediaCard card = makeMediaCard(root / "src/DCIM", root / "work", clips, (mib << 20) / clips, 4, "4000x3000",
                                         12, "1280x720", 30, 4);
    fs::remove_all(root / "work");
    if (!card.error.empty()) return fail("could not make the card: " + card.error);

    const fs::path image = root / "card.img";
    const std::uintmax_t imageMib = card.bytes * 11 / 10 / (1 << 20) + 64;
    {
        std::ofstream(image).close();
        fs::resize_file(image, imageMib << 20);
    }
    ProcessResult made = ProcessRunner::run(
        "/usr/sbin/mkfs.ext4", {"-q", "-d", (root / "src").string(), "-L", "SD_READS", image.string()}, 600);
    fs::remove_all(root / "src");
    if (made.status != 0) return fail("mkfs.ext4: " + made.stderrText);
    const ProcessResult loop = ProcessRunner::run("/usr/sbin/losetup", {"--find", "--show", "-r", image.string()}, 60);
    std::string device = loop.stdoutText;
    while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) device.pop_back();
    if (loop.status != 0 || device.empty()) return fail("losetup: " + loop.stderrText);
    const std::string loopName = fs::path(device).filename().string();
    const fs::path mount = root / "Volumes/SD_READS";
    fs::create_directories(mount);
    const std::string group = "ferrow-bench-reads-" + std::to_string(::getpid());
    const fs::path memory = memoryRoot / group;
    fs::create_directories(memory);
    const bool limited = writeText(memory / "memory.limit_in_bytes", std::to_string(limitMib << 20));

    std::vector<double> engine, bare;
    std::string problem = limited ? "" : "the memory limit could not be set";
    if (problem.empty() && ::mount(device.c_str(), mount.c_str(), "ext4", MS_RDONLY, nullptr) != 0)
        problem = "cannot mount the card image";
    const double footage = static_cast<double>(card.bytes);
    for (int round = 0; problem.empty() && round < rounds; ++round) {
        const fs::path home = root / "home", dest = root / "dest", cache = root / "bare-cache";
        const auto measure = [&](const std::vector<std::string>& argv, std::vector<double>& ratios,
                                 const char* name) {
            fs::create_directories(dest);
            dropCaches();
            const std::uint64_t before = sectorsRead(loopName);
            const Run r = inGroups({memory}, argv);
            const std::uint64_t read = (sectorsRead(loopName) - before) * 512;
            fs::remove_all(home);
            fs::remove_all(dest);
            fs::remove_all(cache);
            if (r.status != 0) {
                std::ofstream(root / "failed-run.log") << r.output;
                problem = std::string("the ") + name + " failed (status " + std::to_string(r.status) + ")";
                return;
            }
            ratios.push_back(static_cast<double>(read) / footage);
            std::printf("round %d %s: %.1f s, card read %.2fx its size\n", round + 1, name, r.seconds,
                        ratios.back());
            std::fflush(stdout);
        };
        const std::vector<std::string> engineArgv{FERROW_DRIVER, "--home", home.string(), "--card", mount.string(),
                                                  "--dest-folder", dest.string(), "--settle", "0", "--grace", "0"};
        const std::string src = quoted((mount / "DCIM").string() + "/"), to = quoted(cache.string() + "/");
        const std::string script = "set -e\n/usr/bin/rsync -a " + src + " " + to + "\nfor d in " + src + " " + to +
                                   "; do /usr/bin/find \"$d\" -type f -print0 | /usr/bin/xargs -0 /usr/bin/sha256sum; "
                                   "done > /dev/null\n/usr/bin/rclone copy " + to + " " + quoted(dest.string()) +
                                   "\n/usr/bin/rclone check " + to + " " + quoted(dest.string()) + "\n";
        writeText(root / "bare.sh", script);
        const std::vector<std::string> bareArgv{"/bin/sh", (root / "bare.sh").string()};
        if (round % 2 == 0) {
            measure(engineArgv, engine, "engine");
            if (problem.empty()) measure(bareArgv, bare, "bare pipeline");
        } else {
            measure(bareArgv, bare, "bare pipeline");
            if (problem.empty()) measure(engineArgv, engine, "engine");
        }
    }

    ::umount2(mount.c_str(), MNT_DETACH);
    (void)ProcessRunner::run("/usr/sbin/losetup", {"-d", device}, 60);
    ::rmdir(memory.c_str());
    if (!problem.empty()) {
        std::printf("kept %s\n", root.c_str());
        return fail(problem);
    }
    fs::remove_all(root);

    const Spread e = Spread::of(engine);
    char what[200], against[200];
    std::snprintf(what, sizeof what,
                  "card's bytes read from disk in a whole offload without a wipe (%.2f GB card, the run held to %ju MiB "
                  "of memory)",
                  footage / 1e9, limitMib);
    std::snprintf(against, sizeof against, "the card's size (bare verified pipeline: %.2f)", median(bare));
    verdict(what, against, e, "<= 1.1", e.median <= 1.1);
    std::printf("(%s)\n", machineLoad().c_str());
    return 0;
}
