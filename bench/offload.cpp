// A whole offload through the engine driver (card test, passes 1 to 3 to a
// local-folder destination, stamping, markers, logs; no wipe), beside the
// bare verified pipeline a careful user would run for the same guarantee:
//
//   rsync -a card/DCIM/ cache/              (the copy)
//   sha256sum of card and cache             (both sides read in full)
//   rclone copy cache dest                  (the upload)
//   rclone check cache dest                 (the upload compared)
//
// beside the least any tool doing the engine's work needs: that same
// pipeline with one exiftool read of every copied file (the tags identity
// needs, embedded streams included) and one rewrite of each, both across
// four exiftool processes, before the upload (it says how much of the gap
// to the bare pipeline is the metadata work itself, and is what a card of
// small files, whose time is that work, is measured against); and beside
// two plain reads of the card (`cat` of every file into /dev/null, the
// card mounted afresh before each): the least a proof of two reads must
// hold the card for.
//
// Every card is an ext4 image on a read-only loop device that reads its
// image past the page cache (losetup --direct-io; FERROW_BENCH_CARD_DIRECT=0
// reads it through the cache), so that a read of the card costs a read of
// the disk, and the bytes each side read from the card are the device's
// own count (/sys/block/loopN/stat, sectors read x 512).
//
//   bench_offload [cards]
//
// cards: a comma-separated list of "mixed", "clips", "small" and "many"
// (default: all four, or FERROW_BENCH_CARDS):
//   mixed  a 1 GiB card of 150 H.264 clips and 50 stills of 4000x3000
//          (FERROW_BENCH_MIXED_MIB sets its size; the counts follow it);
//   clips  four clips of 1 GiB, joined from encoded pieces with
//          `ffmpeg -c copy`, and 20 stills (FERROW_BENCH_CLIP_MIB sets the
//          size of each clip);
//   small  2,000 media files of about 10 KB, clips and stills three to one
//          (FERROW_BENCH_SMALL_FILES sets the count);
//   many   the same with 20,000 files (FERROW_BENCH_MANY_FILES), against
//          the two plain reads alone (the pipelines' times on it are not
//          what is asked of it): how long the card is held, the driver's
//          memory and the longest stretch without a log line or progress
//          while the card is held.
// The stills carry a camera's Make, Model and SerialNumber and a capture
// time of their own (see BenchMedia.hpp).
//
// Goals (the RESULT lines): the whole offload of the mixed card <= 1.0 times
// the bare pipeline, of the clips card <= 0.8 times, of the small card
// <= 1.3 times the least pipeline; the many card held (from the run's start
// to the driver's eject line) <= 1.2 times two plain reads, the driver's own
// peak memory < 100 MB (decimal) in every run; and on every card the
// engine's run reads >= 1.98 times the card's bytes from its device (the
// second read reaches the card). The rest is printed with no goal: the card
// held against one and two plain reads and the whole run against two, the
// device bytes against one plain read's (a small file takes whole blocks),
// bytes written and read.
//
// Rounds: FERROW_BENCH_ROUNDS (default 2 for every card, one in each order;
// the four-clip card takes minutes a round). Each round runs every side, the
// engine first in odd rounds and last in even ones (the references in the
// reverse order), each from the same start: nothing left to write back and
// the card mounted afresh with none of its pages cached, as a card just
// inserted. A round gives one ratio of each kind; the bench reports their
// median, smallest and largest.
//
// Beside time, each side's I/O: bytes written (pages made dirty for the disk,
// which counts every full rewrite of a file) and bytes read from the disk,
// both per byte of footage. They are this process's /proc/self/io counters
// across the run: the kernel adds a reaped child's counters, with those of
// every process it reaped in turn, to its parent's, so they cover the driver
// or shell and every tool they ran and waited for (a tool left running past
// its parent, re-parented to init, would be missed: none is). wait4's
// rusage holds the same sums in 512-byte blocks, without the cancelled
// writes. The driver's own peak memory is what it reports of itself.
//
// For every engine round the time of each step of the run is printed, from
// the driver's log lines, each timed by this process as it arrives: a step
// ("PASS 1", "IDENTITY", ...) is the text before " ▶", " ✓" or " ✗" of a
// line; it lasts from its first such line to its last. The time before the
// first step, between two different steps and after the last is shown apart:
// lines without a step mark count into no step.
//
// Needs root (loop devices, mounts) and mkfs.ext4. FERROW_BENCH_KEEP keeps
// the card images, the copies and the logs.
//
// A quick run: FERROW_BENCH_MIXED_MIB=64 FERROW_BENCH_CLIP_MIB=32
// FERROW_BENCH_SMALL_FILES=200 FERROW_BENCH_MANY_FILES=1000.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

#include "BenchCards.hpp"
#include "BenchMedia.hpp"
#include "BenchSupport.hpp"

extern char** environ;
using namespace ferrow::bench;

namespace {

struct Finished {
    int status = -1;
    double seconds = 0;
    long peakKB = 0;  // the largest of the process and the children it reaped
    IoCounters io;
    std::vector<std::pair<double, std::string>> lines;  // seconds since the start, text
    // For each line, the bytes the program and its descendants had read
    // from the disk when the line arrived.
    std::vector<std::uint64_t> readAt;
};

// The bytes read from the disk by a process and every process below it:
// its own counters hold those of the children it has reaped; the ones still
// running (a stay-open tool, reaped only at the end) are added one by one.
std::uint64_t familyReadBytes(pid_t root) {
    std::map<pid_t, pid_t> parentOf;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        std::getline(in, line);
        // "pid (comm) state ppid ...": the name may hold spaces and ")".
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2)
            parentOf[static_cast<pid_t>(std::atoi(name.c_str()))] = static_cast<pid_t>(ppid);
    }
    std::uint64_t total = 0;
    for (const auto& [pid, parent] : parentOf) {
        bool below = pid == root;
        for (pid_t up = parent; !below && up > 1;) {
            if (up == root) below = true;
            const auto it = parentOf.find(up);
            up = it == parentOf.end() ? 0 : it->second;
        }
        if (below) total += IoCounters::of("/proc/" + std::to_string(pid) + "/io").readBytes;
    }
    return total;
}

// Runs a program with its standard output and error into a pipe, each line
// timed as it arrives; the process's peak memory comes from wait4, its I/O
// from this process's counters across the run.
Finished spawnAndWait(const std::vector<std::string>& argv) {
    Finished f;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return f;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const IoCounters before = IoCounters::self();
    const auto start = Steady::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return f;
    }
    std::string pending;
    int status = 0;
    rusage usage{};
    bool reaped = false;
    char buffer[65536];
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, 200);
        if (ready > 0) {
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n > 0) {
                const double at = since(start);
                const std::uint64_t read = familyReadBytes(pid);
                pending.append(buffer, static_cast<std::size_t>(n));
                for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                    f.lines.emplace_back(at, pending.substr(0, nl));
                    f.readAt.push_back(read);
                    pending.erase(0, nl + 1);
                }
                continue;
            }
            if (n == 0 || errno != EINTR) break;  // every writer closed it
        }
        // A tool the program left behind may hold the pipe open: once the
        // program itself has ended, what is left to read is all there is.
        if (!reaped && ::wait4(pid, &status, WNOHANG, &usage) == pid) {
            reaped = true;
            f.seconds = since(start);
        } else if (reaped) {
            break;
        }
    }
    ::close(out[0]);
    if (!pending.empty()) {
        f.lines.emplace_back(since(start), pending);
        f.readAt.push_back(f.readAt.empty() ? 0 : f.readAt.back());
    }
    if (!reaped) {
        while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        f.seconds = since(start);
    }
    f.io = IoCounters::self() - before;
    f.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    f.peakKB = usage.ru_maxrss;
    return f;
}

void appendLog(const fs::path& log, const std::string& title, const Finished& f) {
    std::ofstream out(log, std::ios::app);
    out << "==== " << title << "\n";
    char at[32];
    for (const auto& [seconds, text] : f.lines) {
        std::snprintf(at, sizeof at, "%8.3f ", seconds);
        out << at << text << "\n";
    }
}

// The step a driver line marks, or "" for a line without one. A line may
// start with a time stamp ("[12:00:01] "); indented lines are details.
std::string stepOf(std::string text) {
    if (text.size() > 11 && text[0] == '[' && text[9] == ']' && text[10] == ' ') text = text.substr(11);
    if (text.empty() || text[0] == ' ' || text[0] == '[') return {};
    std::size_t mark = std::string::npos;
    for (const char* sign : {" \u25b6", " \u2713", " \u2717"}) mark = std::min(mark, text.find(sign));
    if (mark == std::string::npos || mark == 0 || mark > 40) return {};
    return text.substr(0, mark);
}

// Each step's seconds (in order of first appearance), then the seconds in
// no step: before the first step, between two steps, after the last. A step
// lasts from its first marked line to its last; a stretch between marked
// lines of two different steps belongs to neither. The bytes read from the
// disk by the driver and its tools are split the same way, per byte of
// footage.
std::string stepTimes(const Finished& f, double footage) {
    std::vector<std::pair<double, std::string>> marked;
    std::vector<std::uint64_t> markedRead;
    for (std::size_t i = 0; i < f.lines.size(); ++i) {
        if (std::string step = stepOf(f.lines[i].second); !step.empty()) {
            marked.emplace_back(f.lines[i].first, step);
            markedRead.push_back(f.readAt[i]);
        }
    }
    char text[200];
    if (marked.empty()) {
        std::snprintf(text, sizeof text, "no step marked in %.1f s", f.seconds);
        return text;
    }
    std::vector<std::string> order;
    std::map<std::string, double> seconds, read;
    double between = 0, readBetween = 0;
    for (std::size_t i = 0; i < marked.size(); ++i) {
        const std::string& step = marked[i].second;
        if (!seconds.count(step)) order.push_back(step);
        seconds[step] += 0;
        read[step] += 0;
        if (i + 1 < marked.size()) {
            const double gap = marked[i + 1].first - marked[i].first;
            const double bytes = static_cast<double>(markedRead[i + 1]) - static_cast<double>(markedRead[i]);
            if (marked[i + 1].second == step) {
                seconds[step] += gap;
                read[step] += bytes;
            } else {
                between += gap;
                readBetween += bytes;
            }
        }
    }
    std::string out;
    for (const std::string& step : order) {
        std::snprintf(text, sizeof text, "%s%s %.1f s", out.empty() ? "" : ", ", step.c_str(), seconds[step]);
        out += text;
    }
    std::snprintf(text, sizeof text, "; in no step: %.1f s before the first, %.1f s between steps, %.1f s after the last",
                  marked.front().first, between, f.seconds - marked.back().first);
    out += text;
    out += "\n    read from disk per footage byte: ";
    for (const std::string& step : order) {
        if (read[step] / footage < 0.005) continue;
        std::snprintf(text, sizeof text, "%s %.2f, ", step.c_str(), read[step] / footage);
        out += text;
    }
    std::snprintf(text, sizeof text, "in no step %.2f before the first, %.2f between steps, %.2f after the last",
                  static_cast<double>(markedRead.front()) / footage, readBetween / footage,
                  (static_cast<double>(f.io.readBytes) - static_cast<double>(markedRead.back())) / footage);
    out += text;
    // The longest waits outside the steps, each named by the line that ended
    // it: where the time between the steps goes.
    std::vector<std::string> stepAt(f.lines.size()), nextAt(f.lines.size() + 1);
    for (std::size_t i = 0; i < f.lines.size(); ++i) stepAt[i] = stepOf(f.lines[i].second);
    for (std::size_t i = f.lines.size(); i-- > 0;) nextAt[i] = stepAt[i].empty() ? nextAt[i + 1] : stepAt[i];
    std::vector<std::pair<double, std::string>> waits;
    std::string previousStep;
    double previous = 0;
    for (std::size_t i = 0; i < f.lines.size(); ++i) {
        const auto& [at, line] = f.lines[i];
        // Inside a step only when the step's own lines are on both sides.
        if (previousStep.empty() || nextAt[i] != previousStep) {
            std::string shown = line.size() > 11 && line[0] == '[' && line[9] == ']' ? line.substr(11) : line;
            if (shown.size() > 48) shown = shown.substr(0, 48) + "...";
            waits.emplace_back(at - previous, shown);
        }
        if (!stepAt[i].empty()) previousStep = stepAt[i];
        previous = at;
    }
    std::sort(waits.begin(), waits.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = 0; i < waits.size() && i < 4 && waits[i].first >= 0.5; ++i) {
        std::snprintf(text, sizeof text, "%s%.1f s up to \"%s\"", i == 0 ? "\n    longest waits outside the steps: " : "; ",
                      waits[i].first, waits[i].second.c_str());
        out += text;
    }
    return out;
}

// The driver's own peak memory, as it reported it (0 when it did not).
long ownPeakKB(const Finished& f) {
    long kb = 0;
    for (const auto& line : f.lines)
        if (std::sscanf(line.second.c_str(), "[driver] peak memory: %ld kB", &kb) == 1) return kb;
    return 0;
}

struct CardShape {
    std::string key, title;
    int clips = 0, stills = 0;
    std::uintmax_t clipBytes = 0;
    std::string stillSize, clipSize;
    int stillQuality = 12, qp = 30, distinctStills = 1 << 30;
    int rounds = 2;
    bool pipelines = true;  // the bare and least pipelines run beside the engine
};

struct Side {
    std::vector<double> seconds, written, read;  // written and read per byte of footage
};

struct Outcome {
    CardShape shape;
    MediaCard card;
    bool directIO = false;
    Side engine, bare, least;
    std::vector<double> ratios, leastRatios;
    // Per round: the card held (start to eject) over one plain read (the
    // mean of the round's two) and over two; the whole run over two plain
    // reads; the card's device bytes the engine read over the card's bytes
    // and over those of one plain read; the bare pipeline's over the card's;
    // the longest stretch without a line while the card was held.
    std::vector<double> heldOverOne, heldOverTwo, wholeOverTwo, deviceOverCard, deviceOverPlain, bareDevice;
    std::vector<double> quietest, quietestLog, ownPeakMB;
    std::vector<double> heldSeconds, plainSeconds;
    long ownPeakKB = 0, familyPeakKB = 0;
};

std::string gb(std::uintmax_t bytes) {
    char text[32];
    if (bytes < 100'000'000) std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    else std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / 1e9);
    return text;
}

// When the driver's eject line came (seconds from its start), if it did.
std::optional<double> ejectAt(const Finished& f) {
    for (const auto& [at, line] : f.lines)
        if (line.find("[driver] eject: ") != std::string::npos) return at;
    return std::nullopt;
}

// A line of the progress the driver prints (what the app's progress bar
// shows), as against a log line.
bool isProgressLine(const std::string& line) { return line.rfind("[driver] progress: ", 0) == 0; }

// The run's output without its progress lines: the steps are timed by log
// lines alone.
Finished withoutProgress(const Finished& f) {
    Finished out = f;
    out.lines.clear();
    out.readAt.clear();
    for (std::size_t i = 0; i < f.lines.size(); ++i) {
        if (isProgressLine(f.lines[i].second)) continue;
        out.lines.push_back(f.lines[i]);
        out.readAt.push_back(f.readAt[i]);
    }
    return out;
}

// The longest stretch up to `until` without a line of output.
double longestQuiet(const Finished& f, double until) {
    double previous = 0, longest = 0;
    for (const auto& [at, line] : f.lines) {
        if (at > until) break;
        longest = std::max(longest, at - previous);
        previous = at;
    }
    return std::max(longest, until - previous);
}

bool runCard(const fs::path& root, const CardShape& shape, Outcome& o) {
    o.shape = shape;
    const fs::path source = root / ("made-" + shape.key);
    const auto made = Steady::now();
    o.card = makeMediaCard(source / "DCIM", root / "work", shape.clips, shape.clipBytes, shape.stills, shape.stillSize,
                           shape.stillQuality, shape.clipSize, shape.qp, shape.distinctStills);
    fs::remove_all(root / "work");
    if (!o.card.error.empty()) {
        std::printf("could not make the %s card: %s\n", shape.key.c_str(), o.card.error.c_str());
        return false;
    }
    // The card as a block device: an ext4 image on a read-only loop device,
    // mounted afresh before each side.
    const fs::path image = root / ("SD_" + shape.key + ".img");
    std::string why;
    const bool imaged = LoopCard::makeImage(source, image, o.card.bytes, "SD_" + shape.key, why,
                                            static_cast<std::uintmax_t>(o.card.files()));
    fs::remove_all(source);
    LoopCard loop;
    const char* directText = std::getenv("FERROW_BENCH_CARD_DIRECT");
    const bool direct = !(directText && std::string(directText) == "0");
    const fs::path card = root / "Volumes" / ("SD_" + shape.key);
    if (!imaged || !loop.attach(image, true, why, direct) || !loop.mount(card)) {
        std::printf("could not put the %s card on a loop device: %s\n", shape.key.c_str(),
                    why.empty() ? "cannot mount it" : why.c_str());
        return false;
    }
    o.directIO = loop.directIO();
    std::printf("%s card: %d clips, %d stills, %s, made in %.0f s, on %s (%s)\n", shape.key.c_str(), o.card.clips,
                o.card.stills, gb(o.card.bytes).c_str(), since(made), loop.name().c_str(),
                o.directIO ? "reading its image past the page cache" : "reading its image through the page cache");
    std::fflush(stdout);
    const double footage = static_cast<double>(o.card.bytes);
    const fs::path log = root / ("runs-" + shape.key + ".log");
    std::string problem;
    // Every side starts as with a card just inserted: nothing left to write
    // back, the card mounted afresh with none of its pages cached. The
    // card's device bytes read by the side come back in `device`.
    const auto side = [&](const std::vector<std::string>& argv, Finished& out, std::uint64_t& device) {
        if (!loop.remountCold(card)) {
            problem = "the card could not be mounted again";
            return false;
        }
        const std::uint64_t before = loop.bytesRead();
        out = spawnAndWait(argv);
        device = loop.bytesRead() - before;
        return true;
    };
    for (int round = 0; problem.empty() && round < shape.rounds; ++round) {
        const fs::path home = root / "home";
        const fs::path dest = root / "dest";
        const fs::path cache = root / "bare-cache";
        Finished e, b, l, p1, p2;
        std::uint64_t eDevice = 0, bDevice = 0, lDevice = 0, p1Device = 0, p2Device = 0;
        const auto runEngine = [&] {
            fs::create_directories(home);
            fs::create_directories(dest);
            if (!side({FERROW_DRIVER, "--home", home.string(), "--card", card.string(), "--dest-folder", dest.string(),
                       "--settle", "0", "--grace", "0", "--report-memory", "--progress", "1"},
                      e, eDevice))
                return false;
            appendLog(log, "engine, round " + std::to_string(round + 1), e);
            fs::remove_all(home);
            fs::remove_all(dest);
            if (e.status != 0) problem = "the engine run failed (status " + std::to_string(e.status) + ")";
            else if (!ejectAt(e)) problem = "the engine run never released the card";
            return problem.empty();
        };
        // The bare pipeline, with `metadata` (shell lines) between the check
        // of the copy and the upload.
        const auto runPipeline = [&](const std::string& name, const std::string& metadata, Finished& out,
                                     std::uint64_t& device) {
            fs::create_directories(dest);
            const std::string src = quoted((card / "DCIM").string() + "/");
            const std::string to = quoted(cache.string() + "/");
            const std::string script =
                "set -e\n/usr/bin/rsync -a " + src + " " + to + "\nfor d in " + src + " " + to +
                "; do /usr/bin/find \"$d\" -type f -print0 | /usr/bin/xargs -0 /usr/bin/sha256sum; done > /dev/null\n" +
                metadata + "/usr/bin/rclone copy " + to + " " + quoted(dest.string()) + "\n/usr/bin/rclone check " + to +
                " " + quoted(dest.string()) + "\n";
            std::ofstream(root / (name + ".sh")) << script;
            if (!side({"/bin/sh", (root / (name + ".sh")).string()}, out, device)) return false;
            appendLog(log, name + ", round " + std::to_string(round + 1), out);
            fs::remove_all(cache);
            fs::remove_all(dest);
            if (out.status != 0) problem = "the " + name + " pipeline failed (status " + std::to_string(out.status) + ")";
            return problem.empty();
        };
        const auto runBare = [&] { return !shape.pipelines || runPipeline("bare", "", b, bDevice); };
        const auto runLeast = [&] {
            if (!shape.pipelines) return true;
            const int share = std::max(1, (o.card.files() + 3) / 4);
            const std::string each = "/usr/bin/find " + quoted(cache.string() + "/") +
                                     " -type f -print0 | /usr/bin/xargs -0 -P 4 -n " + std::to_string(share) +
                                     " /usr/bin/exiftool -q ";
            return runPipeline("least",
                               each + "-json -n -ee -Make -Model -SerialNumber -CreateDate -DateTimeOriginal -Encoder > "
                                      "/dev/null\n" +
                                   each + "-overwrite_original -XMP-dc:Rights=bench\n",
                               l, lDevice);
        };
        // Two plain reads of every file of the card (`cat` into /dev/null),
        // the card mounted afresh before each: the least the card must be
        // held for a proof of two reads.
        const auto runPlain = [&] {
            for (auto* read : {&p1, &p2}) {
                if (!side({"/bin/sh", "-c", "/usr/bin/find \"$0\" -type f -exec /bin/cat {} + > /dev/null",
                           card.string()},
                          *read, read == &p1 ? p1Device : p2Device))
                    return false;
                if (read->status != 0) {
                    problem = "the plain read failed (status " + std::to_string(read->status) + ")";
                    return false;
                }
            }
            return true;
        };
        const bool engineFirst = round % 2 == 0;
        const bool ok = engineFirst ? runEngine() && runBare() && runLeast() && runPlain()
                                    : runPlain() && runLeast() && runBare() && runEngine();
        if (!ok) break;
        const double held = *ejectAt(e), one = (p1.seconds + p2.seconds) / 2, two = p1.seconds + p2.seconds;
        o.engine.seconds.push_back(e.seconds);
        o.engine.written.push_back(static_cast<double>(e.io.writeBytes) / footage);
        o.engine.read.push_back(static_cast<double>(e.io.readBytes) / footage);
        o.heldSeconds.push_back(held);
        o.plainSeconds.push_back(one);
        o.heldOverOne.push_back(held / one);
        o.heldOverTwo.push_back(held / two);
        o.wholeOverTwo.push_back(e.seconds / two);
        o.deviceOverCard.push_back(static_cast<double>(eDevice) / footage);
        o.deviceOverPlain.push_back(static_cast<double>(eDevice) / static_cast<double>(std::max<std::uint64_t>(1, p1Device)));
        const Finished logOnly = withoutProgress(e);
        o.quietest.push_back(longestQuiet(e, held));
        o.quietestLog.push_back(longestQuiet(logOnly, held));
        const long own = ownPeakKB(e);
        o.ownPeakMB.push_back(static_cast<double>(own) * 1024 / 1e6);
        o.ownPeakKB = std::max(o.ownPeakKB, own);
        o.familyPeakKB = std::max(o.familyPeakKB, e.peakKB);
        std::printf("%s round %d (%s first): engine %.1f s, card held %.1f s (longest without a line %.1f s, without a log line %.1f s); two "
                    "plain reads %.1f + %.1f s; held %.2fx one read, %.2fx two; card's device bytes read by the "
                    "engine %.2fx the card's bytes (%.2fx one plain read's device bytes); driver peak %.1f MB (%.1f MB "
                    "with its largest tool); %s\n",
                    shape.key.c_str(), round + 1, engineFirst ? "engine" : "reference", e.seconds, held,
                    o.quietest.back(), o.quietestLog.back(), p1.seconds, p2.seconds, o.heldOverOne.back(), o.heldOverTwo.back(),
                    o.deviceOverCard.back(), o.deviceOverPlain.back(), o.ownPeakMB.back(),
                    static_cast<double>(e.peakKB) * 1024 / 1e6, machineLoad().c_str());
        if (shape.pipelines) {
            o.bare.seconds.push_back(b.seconds);
            o.bare.written.push_back(static_cast<double>(b.io.writeBytes) / footage);
            o.bare.read.push_back(static_cast<double>(b.io.readBytes) / footage);
            o.bareDevice.push_back(static_cast<double>(bDevice) / footage);
            o.ratios.push_back(e.seconds / b.seconds);
            o.least.seconds.push_back(l.seconds);
            o.leastRatios.push_back(e.seconds / l.seconds);
            std::printf("%s round %d: bare %.1f s, engine %.2fx bare; written per footage byte %.2f / %.2f (of it "
                        "dropped before the disk %.2f / %.2f), read from disk %.2f / %.2f; the bare pipeline read "
                        "%.2fx the card's bytes from its device\n",
                        shape.key.c_str(), round + 1, b.seconds, o.ratios.back(), o.engine.written.back(),
                        o.bare.written.back(), static_cast<double>(e.io.cancelled) / footage,
                        static_cast<double>(b.io.cancelled) / footage, o.engine.read.back(), o.bare.read.back(),
                        o.bareDevice.back());
            std::printf("%s round %d least pipeline %.1f s (%.2fx bare); engine %.2fx the least\n", shape.key.c_str(),
                        round + 1, l.seconds, l.seconds / b.seconds, o.leastRatios.back());
        }
        std::printf("%s round %d engine steps: %s\n", shape.key.c_str(), round + 1, stepTimes(logOnly, footage).c_str());
        std::fflush(stdout);
    }
    loop.detach();
    if (!problem.empty()) {
        std::printf("the %s card: %s; see %s\n", shape.key.c_str(), problem.c_str(), log.c_str());
        return false;
    }
    if (!std::getenv("FERROW_BENCH_KEEP")) fs::remove(image);
    return true;
}

void report(const Outcome& o) {
    const std::string what = "offload of the " + o.shape.title + " (" + std::to_string(o.card.clips) + " clips, " +
                             std::to_string(o.card.stills) + " stills, " + gb(o.card.bytes) + ", no wipe)";
    const std::string& key = o.shape.key;
    const std::string leastPipeline =
        "the least pipeline's (bare + one exiftool read and one rewrite of every file, four processes; paired rounds)";
    const std::string barePipeline = "the bare verified pipeline's (paired rounds)";
    char text[200];
    if (o.shape.pipelines) {
        const Spread time = Spread::of(o.ratios), least = Spread::of(o.leastRatios);
        std::vector<double> leastOverBare;
        for (std::size_t i = 0; i < o.least.seconds.size() && i < o.bare.seconds.size(); ++i)
            leastOverBare.push_back(o.least.seconds[i] / o.bare.seconds[i]);
        const Spread floor = Spread::of(leastOverBare);
        if (key == "small") {
            // A card of small files is measured against the least pipeline:
            // its time is the metadata work, which the bare pipeline leaves out.
            verdict(what + ", whole engine time", leastPipeline, least, "<= 1.3", least.median <= 1.3);
            std::printf("RESULT %s, whole engine time against %s: %.2fx (%.2f-%.2f); the least pipeline is %.2fx "
                        "bare (%.2f-%.2f); no goal\n",
                        what.c_str(), barePipeline.c_str(), time.median, time.min, time.max, floor.median, floor.min,
                        floor.max);
        } else {
            const double goal = key == "clips" ? 0.8 : 1.0;
            std::snprintf(text, sizeof text, "<= %.1f", goal);
            verdict(what + ", whole engine time", barePipeline, time, text, time.median <= goal);
            std::printf("RESULT %s, whole engine time against %s: %.2fx (%.2f-%.2f); the least itself is %.2fx bare "
                        "(%.2f-%.2f); no goal\n",
                        what.c_str(), leastPipeline.c_str(), least.median, least.min, least.max, floor.median,
                        floor.min, floor.max);
        }
    }
    const Spread overOne = Spread::of(o.heldOverOne), overTwo = Spread::of(o.heldOverTwo),
                 wholeTwo = Spread::of(o.wholeOverTwo);
    std::snprintf(text, sizeof text, "two plain reads of the card, mounted afresh before each (one: %.1f s)",
                  median(o.plainSeconds));
    if (key == "many") {
        verdict(what + ", card held from the start to the eject", text, overTwo, "<= 1.2", overTwo.median <= 1.2);
    } else {
        std::printf("RESULT %s, card held from the start to the eject (%.1f s) against one plain read of the card: "
                    "%.2fx (%.2f-%.2f), against two: %.2fx (%.2f-%.2f); no goal\n",
                    what.c_str(), median(o.heldSeconds), overOne.median, overOne.min, overOne.max, overTwo.median,
                    overTwo.min, overTwo.max);
    }
    std::printf("RESULT %s, whole engine time (%.1f s) against one plain read of the card: %.2fx (%.2f-%.2f), "
                "against two: %.2fx (%.2f-%.2f); no goal\n",
                what.c_str(), median(o.engine.seconds), 2 * wholeTwo.median, 2 * wholeTwo.min, 2 * wholeTwo.max,
                wholeTwo.median, wholeTwo.min, wholeTwo.max);
    // The second read reaches the card: the device gives the card's bytes
    // twice (a little more with the file system's own blocks).
    const Spread device = Spread::of(o.deviceOverCard), devicePlain = Spread::of(o.deviceOverPlain);
    std::snprintf(text, sizeof text, "the card's bytes (%s; one plain read: %.2fx%s)", gb(o.card.bytes).c_str(),
                  devicePlain.median > 0 ? median(o.deviceOverCard) / devicePlain.median : 0.0,
                  o.bareDevice.empty() ? "" : (", the bare pipeline: " + [&] {
                      char b[16];
                      std::snprintf(b, sizeof b, "%.2fx", median(o.bareDevice));
                      return std::string(b);
                  }()).c_str());
    verdict(what + ", bytes the run read from the card's device (/sys/block/loopN/stat)", text, device, ">= 1.98",
            device.median >= 1.98);
    std::printf("RESULT %s, the card's device bytes read by the engine against one plain read's: %.2fx (%.2f-%.2f); "
                "no goal\n",
                what.c_str(), devicePlain.median, devicePlain.min, devicePlain.max);
    // Bytes written and read have no goal: one rewrite of each file is the
    // least identity needs, the rest is the run's own logs and records; and
    // the staged copy is re-read from the disk to prove it.
    std::string bareWritten, bareRead;
    if (!o.bare.written.empty()) {
        std::snprintf(text, sizeof text, "; bare pipeline %.2fx", median(o.bare.written));
        bareWritten = text;
        std::snprintf(text, sizeof text, "; bare pipeline %.2fx", median(o.bare.read));
        bareRead = text;
    }
    std::printf("RESULT %s, bytes the engine wrote against the footage's bytes: %.3fx%s; no goal\n", what.c_str(),
                median(o.engine.written), bareWritten.c_str());
    std::printf("RESULT %s, bytes the engine and its tools read from any disk against the footage's bytes: %.2fx%s; "
                "no goal\n",
                what.c_str(), median(o.engine.read), bareRead.c_str());
    const Spread memory = Spread::of(o.ownPeakMB);
    if (key == "many") {
        std::snprintf(text, sizeof text, "100 MB in every run (%.1f MB with its largest tool)",
                      static_cast<double>(o.familyPeakKB) * 1024 / 1e6);
        verdict(what + ", the driver's own peak memory", text, memory, "< 100", memory.max < 100, " MB", 1);
        const Spread quiet = Spread::of(o.quietest);
        verdict(what + ", the longest stretch without a log line or progress while the card was held (the "
                       "driver's log lines and its progress lines, at most one a second while the progress moves)",
                "5 s", quiet, "< 5", quiet.max < 5, " s", 1);
        const Spread quietLog = Spread::of(o.quietestLog);
        std::printf("RESULT %s, the longest stretch without a log line while the card was held (progress lines not "
                    "counted): %.1f s (%.1f-%.1f); no goal\n",
                    what.c_str(), quietLog.median, quietLog.min, quietLog.max);
    } else {
        std::printf("RESULT %s, the driver's own peak memory: %.1f MB (%.1f MB with its largest tool); no goal\n",
                    what.c_str(), memory.max, static_cast<double>(o.familyPeakKB) * 1024 / 1e6);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* listed = argc > 1 ? argv[1] : std::getenv("FERROW_BENCH_CARDS");
    const std::string which = listed && *listed ? listed : "mixed,clips,small,many";
    const char* roundsText = std::getenv("FERROW_BENCH_ROUNDS");
    const int rounds = roundsText && std::atoi(roundsText) > 0 ? std::atoi(roundsText) : 0;

    std::vector<CardShape> shapes;
    std::stringstream list(which);
    for (std::string key; std::getline(list, key, ',');) {
        CardShape s;
        s.key = key;
        if (key == "mixed") {
            // 200 files a GiB: a quarter of them stills of about 7 MB, the
            // clips sharing the rest.
            const std::uintmax_t mib = envNumber("FERROW_BENCH_MIXED_MIB", 1024);
            const int files = static_cast<int>(std::max<std::uintmax_t>(4, 200 * mib / 1024));
            s.title = mib == 1024 ? "1 GiB card" : std::to_string(mib) + " MiB card";
            s.stills = files / 4;
            s.clips = files - s.stills;
            const std::uintmax_t stillBytes = 7'060'000ull * static_cast<std::uintmax_t>(s.stills);
            const std::uintmax_t total = mib << 20;
            s.clipBytes = (total > stillBytes ? total - stillBytes : total / 2) / static_cast<std::uintmax_t>(s.clips);
            s.stillSize = "4000x3000";
            s.clipSize = "1280x720";
            s.distinctStills = 4;
            s.rounds = 2;
        } else if (key == "clips") {
            const std::uintmax_t mib = envNumber("FERROW_BENCH_CLIP_MIB", 1024);
            s.title = "card of four " + (mib == 1024 ? std::string("1 GiB") : std::to_string(mib) + " MiB") + " clips";
            s.clips = 4;
            s.stills = 20;
            s.clipBytes = mib << 20;
            s.stillSize = "4000x3000";
            s.clipSize = "1280x720";
            s.distinctStills = 4;
            s.rounds = 2;
        } else if (key == "small" || key == "many") {
            const int files = static_cast<int>(
                key == "many" ? envNumber("FERROW_BENCH_MANY_FILES", 20000) : envNumber("FERROW_BENCH_SMALL_FILES", 2000));
            s.title = "card of " + std::to_string(files) + " small files";
            s.stills = files / 4;
            s.clips = files - s.stills;
            s.clipBytes = 10'000;
            s.stillSize = "128x96";
            s.clipSize = "128x96";
            s.stillQuality = 10;
            s.qp = 36;
            s.rounds = 2;
            s.pipelines = key != "many";
        } else {
            std::fprintf(stderr, "unknown card \"%s\": use mixed, clips, small or many\n", key.c_str());
            return 2;
        }
        if (rounds > 0) s.rounds = rounds;
        shapes.push_back(s);
    }

    if (::geteuid() != 0) {
        std::printf("RESULT offload: the bench could not run: needs root (the cards are loop devices)\n");
        return 1;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ferrow-bench-offload-XXXXXX";
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path root = pattern;
    std::printf("offload bench in %s; %s\n", root.c_str(), machineLoad().c_str());
    std::vector<Outcome> outcomes;
    std::vector<std::string> failed;
    for (const CardShape& s : shapes) {
        Outcome o;
        if (!runCard(root, s, o)) failed.push_back(s.key);
        else outcomes.push_back(o);
    }
    const bool ok = failed.empty();
    std::printf("\n");
    for (const Outcome& o : outcomes) report(o);
    for (const std::string& key : failed)
        std::printf("RESULT offload of the %s card: the bench could not run (its reason is above)\n", key.c_str());
    std::printf("(%s)\n", machineLoad().c_str());
    if (std::getenv("FERROW_BENCH_KEEP") || !ok) std::printf("kept %s\n", root.c_str());
    else fs::remove_all(root);
    return ok ? 0 : 1;
}
