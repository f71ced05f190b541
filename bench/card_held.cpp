// How long a card is held, and how long a whole offload takes, when the card
// reader is the slow part: the card is an ext4 image on a read-only loop
// device whose reads are throttled (default 50 MiB/s) by the block-I/O
// controller, for the run and every tool it starts; it fits in memory; the
// caches are dropped before each side.
//
// Each round, in alternating order (the engine first in odd rounds, the
// plain read first in even ones):
//   engine      the engine driver offloads the card to a local folder, no
//               wipe: the card is held from its mount to the driver's eject
//               (the card is released), the offload lasts until the driver
//               ends;
//   plain reads every file of the card read (`cat` of each into /dev/null)
//               from its mount, twice, the caches dropped and the card
//               mounted afresh before each: one read (the mean of the two)
//               is the least any offload must hold the card for, two are
//               the least a proof of two reads must;
//   upload      the card's files uploaded to a local folder and checked
//               there (`rclone copy` and `rclone check` from a copy on the
//               staging disk, its caches dropped): the upload's own time.
// Goals: held <= 2.05 times one plain read (the card is read twice before
// it is released: the copy's read and the proof's, past the page cache);
// the whole offload <= 1.05 times the larger of two plain reads and one
// plain read plus the upload, so that the second read hides behind the
// work on the copy and the upload; and the engine's run reads >= 1.98 times
// the card's bytes from its device (the loop device's own count,
// /sys/block/loopN/stat): the second read reaches the card.
//
//   bench_card_held
//
// FERROW_BENCH_HELD_MIB: the card's size (default 400, 0.42 GB; 200 files
// a GiB, a quarter of them 12-megapixel stills, as bench_offload's mixed
// card);
// FERROW_BENCH_HELD_MIBPS: the reader's speed (default 50);
// FERROW_BENCH_ROUNDS: rounds (default 2); FERROW_BENCH_KEEP keeps the
// folder with the runs' timed output.
// Needs root, loop devices, mkfs.ext4 and a block-I/O cgroup controller; a
// machine without them fails the bench with the reason.
// A quick run: FERROW_BENCH_HELD_MIB=40 FERROW_BENCH_HELD_MIBPS=20.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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
    std::printf("RESULT card held on a throttled reader: the bench could not run: %s\n", why.c_str());
    return 1;
}

struct Timed {
    int status = -1;
    double seconds = 0;             // from the mount to the end
    std::optional<double> release;  // from the mount to the eject
    std::vector<std::pair<double, std::string>> lines;
};

// Runs argv in `groups`; every line of its output is timed from `start` as
// it arrives; `release` is the first line holding `releaseMark`.
Timed timedRun(const std::vector<fs::path>& groups, const std::vector<std::string>& argv, Steady::time_point start,
               const std::string& releaseMark) {
    Timed t;
    std::string pending;
    ProcessOptions options;
    options.mergeStderr = true;
    const auto take = [&](std::string_view chunk) {
        const double at = since(start);
        pending.append(chunk);
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!t.release && !releaseMark.empty() && line.find(releaseMark) != std::string::npos) t.release = at;
            t.lines.emplace_back(at, std::move(line));
        }
    };
    options.onStdout = take;
    options.onStderr = take;
    std::string join;
    for (const auto& g : groups) join += "echo $$ > " + quoted((g / "cgroup.procs").string()) + " && ";
    std::vector<std::string> args{"-c", join + "exec \"$0\" \"$@\""};
    args.insert(args.end(), argv.begin(), argv.end());
    const ProcessResult r = ProcessRunner::run("/bin/sh", args, 86400, options);
    t.seconds = since(start);
    t.status = r.status;
    if (!pending.empty()) t.lines.emplace_back(t.seconds, pending);
    return t;
}

void appendLog(const fs::path& log, const std::string& title, const Timed& t) {
    std::ofstream out(log, std::ios::app);
    out << "==== " << title << "\n";
    char at[32];
    for (const auto& [seconds, text] : t.lines) {
        std::snprintf(at, sizeof at, "%8.3f ", seconds);
        out << at << text << "\n";
    }
}

// The first line holding `text`, as "N.N s", or "-".
std::string firstAt(const Timed& t, const std::string& text) {
    for (const auto& [at, line] : t.lines) {
        if (line.find(text) == std::string::npos) continue;
        char shown[32];
        std::snprintf(shown, sizeof shown, "%.1f s", at);
        return shown;
    }
    return "-";
}

}  // namespace

int main() {
    if (::geteuid() != 0) return fail("needs root (loop devices, cgroups, dropping caches)");
    const std::uintmax_t mib = envNumber("FERROW_BENCH_HELD_MIB", 400);
    const std::uintmax_t speed = envNumber("FERROW_BENCH_HELD_MIBPS", 50);
    const int rounds = static_cast<int>(envNumber("FERROW_BENCH_ROUNDS", 2));

    const std::string group = "ferrow-bench-held-" + std::to_string(::getpid());
    BenchGroup throttle;
    std::string why;
    if (!throttle.make(BenchGroup::Kind::io, group, why)) return fail(why);

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ferrow-bench-held-XXXXXX";
    if (!::mkdtemp(pattern.data())) return fail("no temporary folder");
    const fs::path root = pattern;
    std::printf("card-held bench in %s; %s\n", root.c_str(), machineLoad().c_str());

    // The mixed card of bench_offload: 200 files a GiB, a quarter stills of
    // about 7 MB, the clips sharing the rest.
    const int files = static_cast<int>(std::max<std::uintmax_t>(4, 200 * mib / 1024));
    const int stills = files / 4, clips = files - stills;
    const std::uintmax_t stillBytes = 7'060'000ull * static_cast<std::uintmax_t>(stills), total = mib << 20;
    const std::uintmax_t clipBytes = (total > stillBytes ? total - stillBytes : total / 2) / clips;
    const auto made = Steady::now();
    const MediaCard card = makeMediaCard(root / "src/DCIM", root / "work", clips, clipBytes, stills, "4000x3000", 12,
                                         "1280x720", 30, 4);
    fs::remove_all(root / "work");
    if (!card.error.empty()) return fail("could not make the card: " + card.error);
    const fs::path image = root / "card.img";
    if (!LoopCard::makeImage(root / "src", image, card.bytes, "SD_HELD", why)) return fail(why);
    LoopCard loop;
    if (!loop.attach(image, true, why)) return fail(why);
    if (!throttle.throttleReads(loop.majorMinor(), speed << 20)) return fail("the read throttle could not be set");
    std::printf("card: %d clips, %d stills, %.2f GB, made in %.0f s, on %s throttled to %ju MiB/s by %s\n",
                card.clips, card.stills, static_cast<double>(card.bytes) / 1e9, since(made), loop.name().c_str(),
                speed, throttle.describe().c_str());
    std::fflush(stdout);

    // The files the upload side sends: the card's own, on the staging disk.
    const fs::path staged = root / "src/DCIM";
    const fs::path mount = root / "Volumes/SD_HELD", home = root / "home", dest = root / "dest";
    const fs::path log = root / "runs.log";
    std::vector<double> held, whole, plainTimes, uploadTimes, device;
    std::string problem;
    for (int round = 0; problem.empty() && round < rounds; ++round) {
        Timed engine, plain, plainAgain, upload;
        std::uint64_t engineDevice = 0;
        const auto runEngine = [&] {
            fs::create_directories(home);
            fs::create_directories(dest);
            dropCaches();
            const auto start = Steady::now();
            if (!loop.mount(mount)) {
                problem = "cannot mount the card image";
                return false;
            }
            const std::uint64_t before = loop.bytesRead();
            engine = timedRun({throttle.path()},
                              {FERROW_DRIVER, "--home", home.string(), "--card", mount.string(), "--dest-folder",
                               dest.string(), "--settle", "0", "--grace", "0"},
                              start, "[driver] eject: ");
            engineDevice = loop.bytesRead() - before;
            loop.unmount();
            appendLog(log, "engine, round " + std::to_string(round + 1), engine);
            fs::remove_all(home);
            fs::remove_all(dest);
            if (engine.status != 0) problem = "the engine run failed (status " + std::to_string(engine.status) + ")";
            else if (!engine.release) problem = "the engine run never released the card";
            return problem.empty();
        };
        const auto runPlain = [&] {
            for (Timed* read : {&plain, &plainAgain}) {
                dropCaches();
                const auto start = Steady::now();
                if (!loop.mount(mount)) {
                    problem = "cannot mount the card image";
                    return false;
                }
                *read = timedRun({throttle.path()},
                                 {"/bin/sh", "-c",
                                  "/usr/bin/find \"$0\" -type f -exec /bin/cat {} + > /dev/null", mount.string()},
                                 start, "");
                loop.unmount();
                if (read->status != 0) {
                    problem = "the plain read failed (status " + std::to_string(read->status) + ")";
                    return false;
                }
            }
            return true;
        };
        const auto runUpload = [&] {
            fs::create_directories(dest);
            dropCaches();
            const std::string from = quoted(staged.string() + "/"), to = quoted(dest.string());
            upload = timedRun({},
                              {"/bin/sh", "-c",
                               "set -e\n/usr/bin/rclone copy " + from + " " + to + "\n/usr/bin/rclone check " + from +
                                   " " + to + " 2>/dev/null\n"},
                              Steady::now(), "");
            fs::remove_all(dest);
            if (upload.status != 0) problem = "the upload failed (status " + std::to_string(upload.status) + ")";
            return problem.empty();
        };
        const bool engineFirst = round % 2 == 0;
        const bool ok = engineFirst ? runEngine() && runPlain() && runUpload()
                                    : runPlain() && runUpload() && runEngine();
        if (!ok) break;
        const double one = (plain.seconds + plainAgain.seconds) / 2, two = plain.seconds + plainAgain.seconds;
        held.push_back(*engine.release / one);
        whole.push_back(engine.seconds / std::max(two, one + upload.seconds));
        plainTimes.push_back(one);
        uploadTimes.push_back(upload.seconds);
        device.push_back(static_cast<double>(engineDevice) / static_cast<double>(card.bytes));
        std::printf("round %d (%s first): card held %.1f s, offload %.1f s; plain reads %.1f + %.1f s, upload "
                    "%.1f s; held %.2fx one read, offload %.2fx the larger of two reads and one read + upload; the "
                    "engine read %.2fx the card's bytes from its device; engine: PASS 1 from %s, PASS 2 from %s, "
                    "eject at %.1f s; %s\n",
                    round + 1, engineFirst ? "engine" : "reference", *engine.release, engine.seconds, plain.seconds,
                    plainAgain.seconds, upload.seconds, held.back(), whole.back(), device.back(),
                    firstAt(engine, "PASS 1").c_str(), firstAt(engine, "PASS 2").c_str(), *engine.release,
                    machineLoad().c_str());
        std::fflush(stdout);
    }
    loop.detach();
    const bool keep = std::getenv("FERROW_BENCH_KEEP") != nullptr;
    if (!problem.empty() || keep) std::printf("kept %s (the runs' output: %s)\n", root.c_str(), log.c_str());
    if (!problem.empty()) return fail(problem);
    if (!keep) fs::remove_all(root);

    char what[240], against[160];
    std::snprintf(what, sizeof what,
                  "card held from mount to release, no wipe (%.2f GB card read at %ju MiB/s, throttled by %s, caches "
                  "dropped)",
                  static_cast<double>(card.bytes) / 1e9, speed, throttle.describe().c_str());
    std::snprintf(against, sizeof against, "one plain read of the card (%.1f s)", median(plainTimes));
    const Spread h = Spread::of(held), w = Spread::of(whole), d = Spread::of(device);
    verdict(what, against, h, "<= 2.05", h.median <= 2.05);
    std::snprintf(what, sizeof what, "whole offload, no wipe (the same card and reader)");
    std::snprintf(against, sizeof against,
                  "the larger of two plain reads and one plain read plus the upload's own time (rclone copy and "
                  "check to the folder: %.1f s)",
                  median(uploadTimes));
    verdict(what, against, w, "<= 1.05", w.median <= 1.05);
    std::snprintf(what, sizeof what,
                  "bytes the offload read from the card's device (/sys/block/loopN/stat; the same card and reader)");
    std::snprintf(against, sizeof against, "the card's bytes (%.2f GB)", static_cast<double>(card.bytes) / 1e9);
    verdict(what, against, d, ">= 1.98", d.median >= 1.98);
    std::printf("(%s)\n", machineLoad().c_str());
    return 0;
}
