// A whole offload through the engine driver (card test, passes 1 to 3 to a
// local-folder destination, markers, logs), beside the bare verified
// pipeline a careful user would run for the same guarantee:
//
//   rsync -a card/DCIM/ cache/              (the copy)
//   rsync -a --checksum --dry-run ...       (compare by checksum)
//   sha256sum of card and cache             (read both sides in full)
//   rclone copy cache dest                  (the upload)
//   rclone check cache dest                 (the upload compared)
//
//   bench_offload [card] [rounds]
//
// card: "1g" (200 files, 1 GiB), "20k" (20,000 files of about 10 KiB) or
// "both" (the default); 2 rounds. Prints the medians, the ratios (goals:
// within 1.5x on the 1 GiB card, within 2x on the 20,000-file card) and the
// driver's own peak memory, as it reports it (goal: below 100 MB on the
// 20,000-file card), beside the largest peak of it and the tools it ran. The
// clips and stills on the cards are real MP4 and JPEG files padded with
// pseudo-random bytes, so that the run's stamping reads and writes them as a
// camera's files. For every engine
// round the time of each of the run's steps is printed too, from the run's
// log ("PASS 1 ▶ ...", "IDENTITY ▶ ...": from a step's first line to the
// next step's), to show where the engine spends its time.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

#include "BenchSupport.hpp"

extern char** environ;
using namespace ferrow::bench;

namespace {

struct Finished {
    int status = -1;
    double seconds = 0;
    long peakKB = 0;
};

// Runs a program with its output into `log`; the child's peak memory comes
// from wait4.
Finished spawnAndWait(const std::vector<std::string>& argv, const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    Finished f;
    const auto start = Steady::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) return f;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    f.seconds = since(start);
    f.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    f.peakKB = usage.ru_maxrss;
    return f;
}

// The time of each step of one run, from the driver's log read from
// `offset` on: a step is the text before " ▶" or " ✓" of a line stamped
// "[HH:MM:SS] "; it lasts from its first line to the first line of the next
// step (the last step to the run's last stamped line). "start" is the time
// before the first step.
std::string stepTimes(const fs::path& log, std::streamoff offset) {
    std::ifstream in(log);
    in.seekg(offset);
    std::vector<std::pair<std::string, int>> steps;
    int last = -1;
    for (std::string line; std::getline(in, line);) {
        int h = 0, m = 0, sec = 0;
        if (line.size() < 12 || std::sscanf(line.c_str(), "[%2d:%2d:%2d] ", &h, &m, &sec) != 3) continue;
        const int at = h * 3600 + m * 60 + sec;
        const std::string text = line.substr(11);
        last = at;
        if (steps.empty()) steps.emplace_back("start", at);
        std::size_t mark = std::string::npos;
        for (const char* sign : {" \u25b6", " \u2713"}) mark = std::min(mark, text.find(sign));
        if (mark == std::string::npos || mark == 0 || text[0] == ' ') continue;
        const std::string step = text.substr(0, mark);
        if (steps.empty() || steps.back().first != step) steps.emplace_back(step, at);
    }
    std::string out;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        int end = i + 1 < steps.size() ? steps[i + 1].second : last;
        if (end < steps[i].second) end += 24 * 3600;  // past midnight
        out += (out.empty() ? "" : ", ") + steps[i].first + " " + std::to_string(end - steps[i].second) + " s";
    }
    return out;
}

// The driver's own peak memory, as it reported it in its log from `offset`
// on (0 when it did not).
long ownPeakKB(const fs::path& log, std::streamoff offset) {
    std::ifstream in(log);
    in.seekg(offset);
    long kb = 0;
    for (std::string line; std::getline(in, line);)
        if (std::sscanf(line.c_str(), "[driver] peak memory: %ld kB", &kb) == 1) return kb;
    return 0;
}

struct Comparison {
    std::vector<double> engine, bare;
    long peakKB = 0;     // the driver's own
    long familyKB = 0;   // the largest of the driver and the tools it ran
};

bool runCard(const fs::path& root, const std::string& label, int files, std::size_t bytes, int perFolder, int rounds,
             Comparison& c) {
    const fs::path card = root / ("SD_" + label);
    const std::string clip = shortClip(root);
    const std::string still = shortStill(root);
    if (clip.empty()) {
        std::printf("ffmpeg could not make the seed clip\n");
        return false;
    }
    makeCard(card / "DCIM", files, bytes, perFolder, clip, still);
    for (int round = 0; round < rounds; ++round) {
        const fs::path home = root / ("home-" + std::to_string(round));
        const fs::path dest = root / ("dest-" + std::to_string(round));
        fs::create_directories(home);
        fs::create_directories(dest);
        ::sync();
        std::error_code sizeError;
        const auto logBefore = fs::exists(root / "driver.log") ? fs::file_size(root / "driver.log", sizeError) : 0;
        const Finished e = spawnAndWait({FERROW_DRIVER, "--home", home.string(), "--card", card.string(),
                                         "--dest-folder", dest.string(), "--settle", "0", "--grace", "0",
                                         "--report-memory"},
                                        root / "driver.log");
        if (e.status != 0) {
            std::printf("the engine run failed; see %s\n", (root / "driver.log").c_str());
            return false;
        }
        c.engine.push_back(e.seconds);
        std::printf("%s round %d steps: %s\n", label.c_str(), round + 1,
                    stepTimes(root / "driver.log", static_cast<std::streamoff>(logBefore)).c_str());
        const long own = ownPeakKB(root / "driver.log", static_cast<std::streamoff>(logBefore));
        c.peakKB = std::max(c.peakKB, own);
        c.familyKB = std::max(c.familyKB, e.peakKB);
        fs::remove_all(home);
        fs::remove_all(dest);

        const fs::path cache = root / "bare-cache";
        const std::string src = quoted((card / "DCIM").string() + "/");
        const std::string to = quoted(cache.string() + "/");
        const std::string out = quoted(dest.string());
        const std::string script =
            "set -e\n/usr/bin/rsync -a " + src + " " + to + "\n/usr/bin/rsync -a --checksum --dry-run " + src + " " +
            to + " > /dev/null\nfor d in " + src + " " + to +
            "; do /usr/bin/find \"$d\" -type f -print0 | /usr/bin/xargs -0 /usr/bin/sha256sum; done > /dev/null\n"
            "/usr/bin/rclone copy " + to + " " + out + "\n/usr/bin/rclone check " + to + " " + out + " 2> /dev/null\n";
        std::ofstream(root / "bare.sh") << script;
        ::sync();
        const Finished b = spawnAndWait({"/bin/sh", (root / "bare.sh").string()}, root / "bare.log");
        if (b.status != 0) {
            std::printf("the bare pipeline failed; see %s\n", (root / "bare.log").c_str());
            return false;
        }
        c.bare.push_back(b.seconds);
        fs::remove_all(cache);
        fs::remove_all(dest);
        std::printf("%s round %d: engine %.2f s (peak %.1f MB; %.1f MB counting its tools), bare pipeline %.2f s\n",
                    label.c_str(), round + 1, e.seconds, static_cast<double>(own) / 1024,
                    static_cast<double>(e.peakKB) / 1024, b.seconds);
    }
    if (!std::getenv("FERROW_BENCH_KEEP")) fs::remove_all(card);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string which = argc > 1 ? argv[1] : "both";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ferrow-bench-offload-XXXXXX";
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path root = pattern;
    Comparison big, many;
    bool ok = true;
    if (which == "1g" || which == "both") ok = ok && runCard(root, "1G", 200, 5u << 20, 100, rounds, big);
    if (which == "20k" || which == "both") ok = ok && runCard(root, "20K", 20000, 10 * 1024, 999, rounds, many);
    if (!ok) return 1;
    std::printf("\n");
    if (!big.engine.empty()) {
        const double e = median(big.engine), b = median(big.bare);
        std::printf("offload of a 1 GiB card (200 files): engine %.2f s, bare verified pipeline %.2f s, ratio %.2f "
                    "(goal <= 1.5), peak %.1f MB (%.1f MB counting its tools)\n",
                    e, b, e / b, static_cast<double>(big.peakKB) / 1024, static_cast<double>(big.familyKB) / 1024);
    }
    if (!many.engine.empty()) {
        const double e = median(many.engine), b = median(many.bare);
        std::printf("offload of a 20,000-file card: engine %.2f s, bare verified pipeline %.2f s, ratio %.2f "
                    "(goal <= 2), peak %.1f MB (goal < 100; %.1f MB counting its tools)\n",
                    e, b, e / b, static_cast<double>(many.peakKB) / 1024, static_cast<double>(many.familyKB) / 1024);
    }
    // FERROW_BENCH_KEEP keeps the cards, the copies and the driver's log.
    if (std::getenv("FERROW_BENCH_KEEP")) std::printf("kept %s\n", root.c_str());
    else fs::remove_all(root);
    return 0;
}
