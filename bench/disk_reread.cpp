// The disk re-read of PASS 2 on a card of many small files, beside what a
// careful user would run for the same proof: sha256sum of the card and of
// the copy, the copy read from the disk.
//
//   bench_disk_reread [files] [KiB per file] [rounds]
//
// Defaults: 20,000 files of 10 KiB, 3 rounds. Both sides start from the same
// state: nothing left to write back, the card's files in the page cache. The
// re-read is handed the copy still in the cache (it must get past it by
// itself); sha256sum gets the copy already dropped from the cache. Prints
// the medians and the ratio (goal: within 2x).

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "engine/copy/DiskVerify.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/ProcessRunner.hpp"

using namespace ferrow;
namespace fs = std::filesystem;
using namespace ferrow::bench;

namespace {

bool sh(const std::string& script) {
    const ProcessResult r = ProcessRunner::run("/bin/sh", {"-c", script}, 3600);
    if (!r.ok()) std::printf("failed: %s\n%s\n", script.c_str(), r.stderrText.c_str());
    return r.ok();
}

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 20000;
    const std::size_t kib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ferrow-bench-reread-XXXXXX";
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path root = pattern;
    const fs::path dcim = root / "card" / "DCIM";
    const fs::path staged = root / "staging" / "DCIM";
    std::printf("card: %d files of about %zu KiB in %s\n", files, kib, root.c_str());
    makeCard(dcim, files, kib * 1024, 999);
    fs::create_directories(staged.parent_path());
    if (!sh("/usr/bin/rsync -a " + quoted(dcim.string() + "/") + " " + quoted(staged.string() + "/"))) return 1;

    const std::string shaBoth = "for d in " + quoted(dcim.string()) + " " + quoted(staged.string()) +
                                "; do /usr/bin/find \"$d\" -type f -print0 | /usr/bin/xargs -0 /usr/bin/sha256sum; "
                                "done > /dev/null";
    std::vector<double> reread, system, reference;
    for (int round = 0; round < rounds; ++round) {
        ::sync();
        sh(shaBoth);  // the card (and the copy) in the cache
        const double cpuBefore = cpuSeconds();
        const auto start = Steady::now();
        const DiskVerify::Comparison r = DiskVerify::run(dcim.string(), staged.string(), 3600, 8, {});
        reread.push_back(since(start));
        system.push_back(cpuSeconds() - cpuBefore);
        if (!r.ok()) {
            std::printf("the re-read found differences\n");
            return 1;
        }
        std::printf("round %d: re-read %.2f s (%.1f s system CPU; staged read direct %d, evicted %d, plain %d)",
                    round + 1, reread.back(), system.back(), r.directReads, r.evictedReads, r.plainReads);

        ::sync();
        evict(staged);
        const auto shaStart = Steady::now();
        if (!sh(shaBoth)) return 1;
        reference.push_back(since(shaStart));
        std::printf(", sha256sum of both sides %.2f s\n", reference.back());
    }
    std::vector<double> ratios;
    for (std::size_t i = 0; i < reread.size(); ++i) ratios.push_back(reread[i] / reference[i]);
    std::printf("\ndisk re-read of %d small files (8 workers): median %.2f s (%.1f s system CPU), sha256sum of both "
                "sides median %.2f s\n",
                files, median(reread), median(system), median(reference));
    const Spread ratio = Spread::of(ratios);
    verdict("disk re-read of " + std::to_string(files) + " small files (8 workers)",
            "sha256sum of both sides, the copy read from disk (paired rounds)", ratio, "<= 2", ratio.median <= 2);
    fs::remove_all(root);
    return 0;
}
