// Passes 1 and 2 of a synthetic 1 GiB card of 200 files through the engine,
// beside the same rsync commands run bare from a shell script; and the
// engine's disk re-read beside sha256sum of the same files.
//
//   bench_pass12 [files] [MiB] [rounds]
//
// Prints the medians and the ratios. Goals: the engine adds no more than
// 10 % over the rsync commands it drives, and the parallel re-read beats the
// serial sha256sum. Both sides of each comparison start from the same state:
// the card's files in the page cache, the staged files evicted from it.

#include <fcntl.h>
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
#include "engine/records/CardSession.hpp"
#include "engine/copy/DiskVerify.hpp"
#include "engine/copy/Pass12.hpp"
#include "foundation/Clock.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/ProcessRunner.hpp"

using namespace ferrow;
namespace fs = std::filesystem;
using namespace ferrow::bench;

namespace {

// Reads every file once, so that the card side starts in the page cache.
void warm(const fs::path& folder) {
    std::vector<char> buffer(1 << 20);
    for (const WalkedFile& f : FileWalk::regularFiles(folder.string())) {
        std::ifstream in(f.path(), std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 200;
    const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ferrow-bench-pass12-XXXXXX";
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path root = pattern;
    const fs::path mount = root / "Volumes" / "SD256_BENCH";
    const fs::path dcim = mount / "DCIM";
    std::printf("card: %d files, %llu MiB in %s\n", files, static_cast<unsigned long long>(mib), root.c_str());
    makeCard(dcim, files, static_cast<std::size_t>((mib << 20) / static_cast<std::uint64_t>(files)), 100);
    evict(dcim);
    warm(dcim);

    const std::string rsync = "/usr/bin/rsync";
    std::vector<double> engine, bare, strict, reread, serial;
    auto settingsFor = [&](const fs::path& stagingRoot) {
        EngineSettings settings(rsync, "bench", "bench", stagingRoot, Ledger(root / "ledger.json"),
                                CardHealthStore(root / "health.json", Clock::system()), std::nullopt, std::nullopt,
                                [] { return FleetLaneMap{}; }, "");
        return settings;
    };
    // Every timed step starts with nothing left to write back.
    auto settle = [] { ::sync(); };
    int sessions = 0;
    auto newSession = [&](const EngineSettings& settings) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "20240305-12%04d", sessions++);
        return CardSession::create(mount, "pilot", "20240305", stamp, root / "Logs", settings);
    };

    // The engine: passes 1 and 2 as the app runs them, the disk re-read
    // apart (it has its own comparison below); then the re-read of that
    // copy and sha256sum of the same files.
    auto runEngine = [&](int round) {
        const fs::path stagingRoot = root / ("staging-engine-" + std::to_string(round));
        EngineSettings settings = settingsFor(stagingRoot);
        settings.strictDiskVerify = false;
        auto session = newSession(settings);
        settle();
        const auto start = Steady::now();
        const Pass12Result result = Pass12::transferPasses12(*session, dcim);
        engine.push_back(since(start));
        if (!result.ready()) {
            std::printf("engine run failed; see %s\n", session->logFile().c_str());
            return false;
        }
        const fs::path staged = result.ready()->localDCIM;
        evict(staged);
        settle();
        const auto reStart = Steady::now();
        const DiskVerify::Comparison r = DiskVerify::run(dcim.string(), staged.string(), 3600, 8, {});
        reread.push_back(since(reStart));
        if (!r.ok()) {
            std::printf("disk re-read found differences\n");
            return false;
        }
        evict(staged);
        std::vector<std::string> args;
        for (const fs::path& side : {dcim, staged})
            for (const WalkedFile& f : FileWalk::sortedByPath(FileWalk::regularFiles(side.string())))
                args.push_back(f.path());
        settle();
        const auto shaStart = Steady::now();
        const ProcessResult sha = ProcessRunner::run("/usr/bin/sha256sum", args, 3600);
        serial.push_back(since(shaStart));
        fs::remove_all(stagingRoot);
        return sha.ok();
    };
    // The same two rsync commands from a shell script.
    auto runBare = [&](int round) {
        const fs::path staging = root / ("staging-bare-" + std::to_string(round)) / "SD256_BENCH" / "20240305";
        fs::create_directories(staging);
        const fs::path script = root / "bare.sh";
        std::ofstream(script) << "#!/bin/sh\nset -e\n"
                              << rsync << " -aHA --info=progress2 --stats --log-file="
                              << quoted((root / "bare.log").string()) << " " << quoted(dcim.string()) << " "
                              << quoted(staging.string() + "/") << " > /dev/null\n"
                              << rsync << " -a --checksum --checksum-choice=xxh3 --stats --dry-run "
                              << quoted(dcim.string()) << " " << quoted(staging.string() + "/") << " > /dev/null\n";
        fs::permissions(script, fs::perms::owner_all);
        settle();
        const auto start = Steady::now();
        const ProcessResult run = ProcessRunner::run("/bin/sh", {script.string()}, 3600);
        bare.push_back(since(start));
        fs::remove_all(root / ("staging-bare-" + std::to_string(round)));
        if (!run.ok()) std::printf("bare script failed: %s\n", run.stderrText.c_str());
        return run.ok();
    };
    // The whole of passes 1 and 2 with the disk re-read, for the record.
    auto runStrict = [&](int round) {
        const fs::path stagingRoot = root / ("staging-strict-" + std::to_string(round));
        auto session = newSession(settingsFor(stagingRoot));
        settle();
        const auto start = Steady::now();
        const bool ok = Pass12::transferPasses12(*session, dcim).ready() != nullptr;
        strict.push_back(since(start));
        fs::remove_all(stagingRoot);
        return ok;
    };

    for (int round = 0; round < rounds; ++round) {
        // Alternate which side goes first, so neither always inherits the
        // other's write-back.
        const bool ok = round % 2 == 0 ? runEngine(round) && runBare(round) : runBare(round) && runEngine(round);
        if (!ok || !runStrict(round)) return 1;
        std::printf("round %d: engine %.2f s, bare %.2f s, strict %.2f s, re-read %.2f s, sha256sum %.2f s\n", round + 1,
                    engine.back(), bare.back(), strict.back(), reread.back(), serial.back());
    }

    std::vector<double> copyRatios, rereadRatios;
    for (std::size_t i = 0; i < engine.size(); ++i) {
        copyRatios.push_back(engine[i] / bare[i]);
        rereadRatios.push_back(reread[i] / serial[i]);
    }
    std::printf("\npasses 1+2: engine median %.2f s, bare rsync script %.2f s, with the disk re-read %.2f s; disk "
                "re-read %.2f s, serial sha256sum of both sides %.2f s\n",
                median(engine), median(bare), median(strict), median(reread), median(serial));
    const Spread copy = Spread::of(copyRatios), rr = Spread::of(rereadRatios);
    verdict("passes 1+2 (checksum compare) through the engine", "the same rsync commands from a shell script (paired rounds)",
            copy, "<= 1.10", copy.median <= 1.10);
    verdict("the disk re-read (8 workers)", "a serial sha256sum of both sides (paired rounds)", rr, "< 1",
            rr.median < 1);
    fs::remove_all(root);
    return 0;
}
