// How often a whole offload reads the card from its disk, on a card larger
// than the memory the run may use, beside the bare verified pipeline (the
// same as bench_offload's: rsync, sha256sum of both sides, rclone copy and
// check). The card is an ext4 image on a loop device, mounted for the run;
// each side runs in a memory cgroup whose limit keeps the page cache from
// holding the card between two reads of it. The bytes read are the loop
// device's own count of sectors read (/sys/block/loopN/stat), across the
// run, each side on a fresh mount of a fresh loop device, the image's
// pages let go: nothing but the run reads that device. (The block-I/O cgroup's byte counters are not used: they have
// stayed at zero for a loop device on some kernels.) Goal: 2.05 times the
// card's size with or without a wipe: the copy's read and the proof's
// second read, and no third before the deletion (the card is watched for
// changes instead). With a wipe the pilot asks for the card to be cleared
// after the upload: the run deletes the card's files, on a writable copy of
// the image made for that side.
//
//   bench_card_reads
//
// FERROW_BENCH_READS_MIB: the card's size (default 1024);
// FERROW_BENCH_READS_LIMIT_MIB: the memory the run may use (default 512;
// a sanitized driver needs more); FERROW_BENCH_ROUNDS: rounds (default 2),
// each running the three sides (engine without a wipe, engine with one, the
// bare pipeline) in an order turned by one every round;
// FERROW_BENCH_TIMELINE: a file that gets, for every engine run, each line
// the driver printed with the card's bytes read so far (in MB), to tell
// which step read the card.
// Needs root, a memory cgroup controller, loop devices and mkfs.ext4; a
// machine without them fails the bench with the reason.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchCards.hpp"
#include "BenchMedia.hpp"
#include "BenchSupport.hpp"

namespace fs = std::filesystem;
using namespace ferrow;
using namespace ferrow::bench;

namespace {

int fail(const std::string& why) {
    std::printf("RESULT card's bytes read from disk: the bench could not run: %s\n", why.c_str());
    return 1;
}

void evictFile(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

std::size_t filesBelow(const fs::path& folder) {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) ++n;
    return n;
}

}  // namespace

int main() {
    if (::geteuid() != 0) return fail("needs root (loop devices, cgroups, dropping caches)");
    const std::uintmax_t mib = envNumber("FERROW_BENCH_READS_MIB", 1024);
    const std::uintmax_t limitMib = envNumber("FERROW_BENCH_READS_LIMIT_MIB", 512);
    const int rounds = static_cast<int>(envNumber("FERROW_BENCH_ROUNDS", 2));

    BenchGroup memory;
    std::string why;
    if (!memory.make(BenchGroup::Kind::memory, "ferrow-bench-reads-" + std::to_string(::getpid()), why))
        return fail(why);
    if (!memory.limitMemory(limitMib << 20)) return fail("the memory limit could not be set");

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
    const bool imaged = LoopCard::makeImage(root / "src", image, card.bytes, "SD_READS", why);
    fs::remove_all(root / "src");
    if (!imaged) return fail(why);
    std::printf("card: %d clips, %d stills, %.2f GB; each run held to %ju MiB by %s\n", card.clips, card.stills,
                static_cast<double>(card.bytes) / 1e9, limitMib, memory.describe().c_str());
    std::fflush(stdout);

    const fs::path mount = root / "Volumes/SD_READS", home = root / "home", dest = root / "dest",
                   cache = root / "bare-cache";
    const std::string src = quoted((mount / "DCIM").string() + "/"), to = quoted(cache.string() + "/");
    writeText(root / "bare.sh", "set -e\n/usr/bin/rsync -a " + src + " " + to + "\nfor d in " + src + " " + to +
                                    "; do /usr/bin/find \"$d\" -type f -print0 | /usr/bin/xargs -0 "
                                    "/usr/bin/sha256sum; done > /dev/null\n/usr/bin/rclone copy " + to + " " +
                                    quoted(dest.string()) + "\n/usr/bin/rclone check " + to + " " +
                                    quoted(dest.string()) + "\n");
    const double footage = static_cast<double>(card.bytes);
    std::vector<double> kept, wiped, bare;
    std::string problem;
    // One side: the card (a writable copy of the image when the run wipes
    // it) mounted out of every cache, the run in the memory group.
    const char* timelineFile = std::getenv("FERROW_BENCH_TIMELINE");
    const auto measure = [&](int round, const char* name, bool wipe, const std::vector<std::string>& argv,
                             std::vector<double>& ratios) {
        fs::create_directories(dest);
        const fs::path used = wipe ? root / "wiped.img" : image;
        std::error_code ec;
        if (wipe) fs::copy_file(image, used, fs::copy_options::overwrite_existing, ec);
        LoopCard loop;
        if (ec || !loop.attach(used, !wipe, why) || !loop.mount(mount)) {
            problem = ec ? "cannot copy the card image: " + ec.message() : why.empty() ? "cannot mount the card" : why;
            return;
        }
        // The card starts out of every cache without dropping the machine's:
        // a fresh mount of a fresh loop device holds none of its pages, and
        // the image's own are let go.
        ::sync();
        evictFile(used);
        const std::uint64_t before = loop.sectorsRead();
        const auto start = Steady::now();
        std::vector<std::string> timeline;
        std::string pending;
        ProcessOptions options;
        options.mergeStderr = true;
        if (timelineFile && *timelineFile)
            options.onStdout = options.onStderr = [&](std::string_view chunk) {
                pending.append(chunk);
                for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                    char at[64];
                    std::snprintf(at, sizeof at, "%8.1f s %9.1f MB  ", since(start),
                                  static_cast<double>((loop.sectorsRead() - before) * 512) / 1e6);
                    timeline.push_back(at + pending.substr(0, nl));
                    pending.erase(0, nl + 1);
                }
            };
        const ProcessResult r = runInGroups({memory.path()}, argv, 86400, options);
        const double seconds = since(start);
        const std::uint64_t read = (loop.sectorsRead() - before) * 512;
        const std::size_t left = filesBelow(mount / "DCIM");
        if (timelineFile && *timelineFile) {
            std::ofstream out(timelineFile, std::ios::app);
            out << "==== round " << round + 1 << " " << name << "\n";
            for (const std::string& line : timeline) out << line << "\n";
            out << "end: " << read / 1000000 << " MB\n";
        }
        loop.detach();
        fs::remove_all(home);
        fs::remove_all(dest);
        fs::remove_all(cache);
        if (wipe) fs::remove(used, ec);
        if (r.status != 0) {
            std::ofstream(root / "failed-run.log") << r.stdoutText << r.stderrText;
            problem = std::string("the ") + name + " failed (status " + std::to_string(r.status) + ")";
            if (const std::uint64_t killed = memory.oomKills(); killed > 0)
                problem += ": the kernel killed " + std::to_string(killed) +
                           " of its processes for want of memory; raise FERROW_BENCH_READS_LIMIT_MIB";
            return;
        }
        if (wipe && left != 0) {
            std::ofstream(root / "failed-run.log") << r.stdoutText << r.stderrText;
            problem = "the run asked to wipe the card left " + std::to_string(left) + " of its files";
            return;
        }
        ratios.push_back(static_cast<double>(read) / footage);
        std::printf("round %d %s: %.1f s, card read %.2fx its size, %zu of %d files left on it\n", round + 1, name,
                    seconds, ratios.back(), left, card.files());
        std::fflush(stdout);
    };
    const auto engineArgv = [&](bool wipe) {
        std::vector<std::string> argv{FERROW_DRIVER, "--home",  home.string(), "--card", mount.string(),
                                      "--dest-folder", dest.string(), "--settle", "0", "--grace", "0"};
        if (wipe) argv.insert(argv.end(), {"--answer", "mission=delete"});
        return argv;
    };
    for (int round = 0; problem.empty() && round < rounds; ++round) {
        // The three sides in an order turned by one each round.
        for (int k = 0; problem.empty() && k < 3; ++k) {
            switch ((k + round) % 3) {
            case 0: measure(round, "engine without a wipe", false, engineArgv(false), kept); break;
            case 1: measure(round, "engine with a wipe", true, engineArgv(true), wiped); break;
            default: measure(round, "bare pipeline", false, {"/bin/sh", (root / "bare.sh").string()}, bare); break;
            }
        }
    }

    if (!problem.empty()) {
        std::printf("kept %s\n", root.c_str());
        return fail(problem);
    }
    fs::remove_all(root);

    char what[240], against[160];
    std::snprintf(against, sizeof against, "the card's size (bare verified pipeline: %.2f)", median(bare));
    for (const bool wipe : {false, true}) {
        const Spread e = Spread::of(wipe ? wiped : kept);
        std::snprintf(what, sizeof what,
                      "card's bytes read from disk in a whole offload %s (%.2f GB card, the run held to %ju MiB of "
                      "memory)",
                      wipe ? "with a wipe" : "without a wipe", footage / 1e9, limitMib);
        verdict(what, against, e, "<= 2.05", e.median <= 2.05);
    }
    std::printf("(%s)\n", machineLoad().c_str());
    return 0;
}
