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
// driver's peak memory (goal: below 100 MB on the 20,000-file card).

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

struct Comparison {
    std::vector<double> engine, bare;
    long peakKB = 0;
};

bool runCard(const fs::path& root, const std::string& label, int files, std::size_t bytes, int perFolder, int rounds,
             Comparison& c) {
    const fs::path card = root / ("SD_" + label);
    makeCard(card / "DCIM", files, bytes, perFolder);
    for (int round = 0; round < rounds; ++round) {
        const fs::path home = root / ("home-" + std::to_string(round));
        const fs::path dest = root / ("dest-" + std::to_string(round));
        fs::create_directories(home);
        fs::create_directories(dest);
        ::sync();
        const Finished e = spawnAndWait({FERROW_DRIVER, "--home", home.string(), "--card", card.string(),
                                         "--dest-folder", dest.string(), "--settle", "0", "--grace", "0"},
                                        root / "driver.log");
        if (e.status != 0) {
            std::printf("the engine run failed; see %s\n", (root / "driver.log").c_str());
            return false;
        }
        c.engine.push_back(e.seconds);
        c.peakKB = std::max(c.peakKB, e.peakKB);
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
        std::printf("%s round %d: engine %.2f s (peak %.1f MB), bare pipeline %.2f s\n", label.c_str(), round + 1,
                    e.seconds, static_cast<double>(e.peakKB) / 1024, b.seconds);
    }
    fs::remove_all(card);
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
                    "(goal <= 1.5), peak %.1f MB\n",
                    e, b, e / b, static_cast<double>(big.peakKB) / 1024);
    }
    if (!many.engine.empty()) {
        const double e = median(many.engine), b = median(many.bare);
        std::printf("offload of a 20,000-file card: engine %.2f s, bare verified pipeline %.2f s, ratio %.2f "
                    "(goal <= 2), peak %.1f MB (goal < 100)\n",
                    e, b, e / b, static_cast<double>(many.peakKB) / 1024);
    }
    fs::remove_all(root);
    return 0;
}
