// The stamping of a card copy as a card run does it — identity, technical
// tags of the clips, copyright and mission stamps, then the catalog facts
// from the run's read — through the run's stamper and its long-lived
// exiftool workers (as many as a run gets here), beside
// one plain exiftool process writing the same tags to the same files (each
// file rewritten once: the clips' tags in one command, the stills' in a
// second one of the same process), which is what stamping them by hand
// would cost. The plain batch reads nothing first: the values it writes are
// known to it.
//
//   bench_stamping [files] [rounds]
//
// Defaults: 300 files (a third of them clips), 3 rounds, or
// FERROW_BENCH_STAMP_FILES and FERROW_BENCH_ROUNDS. The files are real media
// (see BenchMedia.hpp), each distinct. Rounds alternate which side goes
// first; each round gives one ratio (stamper time over batch time); the
// bench reports their median, smallest and largest (goal: within 1.5x).
// The stamper stamps the folder as a card run does, each file rewritten
// once (its "identity" time then runs up to identity's lines, so it holds
// every step's writes); FERROW_BENCH_STEP_BY_STEP runs the steps one after
// another, each with its own writes, as before.
// With FERROW_BENCH_TRACE set, the stamper's step lines are printed with
// the seconds since the round began.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "BenchMedia.hpp"
#include "BenchSupport.hpp"
#include "destinations/CatalogLayout.hpp"
#include "engine/records/EngineSettings.hpp"
#include "engine/shared/RunExifTool.hpp"
#include "engine/upload/CatalogUpload.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/ProcessRunner.hpp"
#include "metadata/ExifToolCLI.hpp"
#include "metadata/ExifToolCache.hpp"
#include "metadata/FFprobe.hpp"
#include "metadata/StayOpenExifTool.hpp"
#include "stamping/BwNamespace.hpp"
#include "stamping/Stamper.hpp"

using namespace ferrow;
using namespace ferrow::bench;
namespace fs = std::filesystem;

namespace {

int envInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : envInt("FERROW_BENCH_STAMP_FILES", 300);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : envInt("FERROW_BENCH_ROUNDS", 3);
    const auto exiftool = ExifToolCLI::locate();
    const auto ffprobe = FFprobe::locate();
    const auto bwConfig = CardSidecars::writeConfig();
    if (!exiftool || !ffprobe || !bwConfig) {
        std::fprintf(stderr, "exiftool or ffprobe not found, or the XMP-bw configuration could not be written\n");
        return 1;
    }
    char pattern[] = "/tmp/ferrow-bench-stamping-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const fs::path root = pattern;
    const fs::path card = root / "card" / "DCIM";
    const int clips = files / 3;
    const MediaCard made = makeMediaCard(card, root / "work", clips, 300'000, files - clips, "640x480", 8, "320x240", 30);
    fs::remove_all(root / "work");
    if (!made.error.empty()) {
        std::fprintf(stderr, "could not make the card: %s\n", made.error.c_str());
        fs::remove_all(root);
        return 1;
    }

    // The tags the run writes, as the plain batch writes them: identity into
    // the clips (the stills carry theirs), technical tags (the clips are
    // alike: one probe gives them all), copyright, creator and mission.
    const std::string creator = "Ana Pilot (0A:1B:2C:3D:4E:5F)";
    const Stamper::Mission mission{"Bay survey", "Evening light", "Harbour job", "bay, survey, night"};
    std::vector<std::string> stamps = {"-MWG:Creator=" + creator, "-MWG:Copyright=" + Stamper::copyrightText(2026, creator),
                                       "-XMP-xmpRights:UsageTerms=All Rights Reserved", "-XMP-xmpRights:Marked=True"};
    for (const std::string& tag : Stamper::missionTags(mission)) stamps.push_back(tag);
    std::vector<std::string> clipTags = {std::string("-XMP:SerialNumber=") + kStillSerial,
                                         std::string("-XMP:Make=") + kStillMake,
                                         std::string("-XMP:Model=") + kStillModel};
    std::string firstClip;
    for (const WalkedFile& f : FileWalk::sortedByPath(FileWalk::regularFiles(card.string())))
        if (f.suffix() == ".MP4") {
            firstClip = f.path();
            break;
        }
    if (const auto meta = firstClip.empty() ? std::nullopt : FFprobe::probeInProcess(firstClip)) {
        for (const WriteCheck::Assignment& a : Stamper::technicalAssignments(*meta)) clipTags.push_back(a.argument());
    }
    clipTags.insert(clipTags.end(), stamps.begin(), stamps.end());

    std::vector<double> stamper, batch, ratios;
    int rc = 0;
    for (int round = 0; round < rounds && rc == 0; ++round) {
        const fs::path a = root / "a" / "DCIM", b = root / "b" / "DCIM";
        fs::remove_all(root / "a");
        fs::remove_all(root / "b");
        fs::create_directories(a.parent_path());
        fs::create_directories(b.parent_path());
        fs::copy(card, a, fs::copy_options::recursive);
        fs::copy(card, b, fs::copy_options::recursive);
        ::sync();

        double identity = 0, technical = 0, stamped = 0, facts = 0;
        std::size_t factCount = 0;
        bool stampsRan = false;
        IdentityRules::TreeResult tree;
        const auto runStamper = [&] {
            const auto start = Steady::now();
            // A new tool each round: its start is part of the cost. As many
            // workers as a card run gets on this machine.
            auto tool = std::make_shared<StayOpenExifTool>(exiftool->path, std::stop_token{},
                                                           RunExifTool::poolSizeHere(1));
            Stamper s;
            s.exiftool = exiftool->path;
            s.ffprobe = ffprobe;
            // Reads go through the run's cache, as in a card run.
            const auto cache = std::make_shared<ExifToolCache>(tool);
            s.exif = cache;
            s.writer = tool;
            if (std::getenv("FERROW_BENCH_TRACE")) {
                s.log = [start](const std::string& text, const std::string&) {
                    if (text.rfind("  ", 0) != 0) std::printf("%6.2f %s\n", since(start), text.c_str());
                };
            }
            auto step = Steady::now();
            if (std::getenv("FERROW_BENCH_STEP_BY_STEP")) {
                // Each step with its own writes, one after another.
                tree = s.injectIdentity(a.string());
                identity = since(step);
                step = Steady::now();
                s.injectTechnicalMeta(a.string());
                technical = since(step);
                step = Steady::now();
                stampsRan = s.embedStamps(a.string(), creator, 2026, mission);
                stamped = since(step);
            } else {
                // As a card run stamps a folder: each file rewritten once.
                const Stamper::FolderStamps done = s.stampFolder(
                    a.string(), creator, 2026, mission, [&](IdentityRules::TreeResult& t) {
                        identity = since(step);
                        tree = std::move(t);
                    });
                stampsRan = done.stampsComplete;
                stamped = since(step) - identity;
            }
            step = Steady::now();
            // As a card run takes them: from the run's one read, with what
            // the stamps wrote.
            const auto read = CatalogLayout::facts(
                a, CatalogLayout::devicesIn(CatalogUpload::devices(tree.identities)), {}, ExifToolCLI::command(tool), {},
                [&cache](const std::string& path) { return cache->record(fs::absolute(path).lexically_normal().string()); });
            facts = since(step);
            factCount = read.size();
            stamper.push_back(since(start));
        };
        const auto runBatch = [&] {
            std::vector<std::string> args = {"-config", *bwConfig, "-m", "-q", "-q", "-overwrite_original"};
            args.insert(args.end(), clipTags.begin(), clipTags.end());
            args.insert(args.end(), {"-ext", "mp4", "-r", b.string(), "-execute", "-m", "-q", "-q", "-overwrite_original"});
            args.insert(args.end(), stamps.begin(), stamps.end());
            args.insert(args.end(), {"-ext", "jpg", "-r", b.string()});
            const auto start = Steady::now();
            const ProcessResult r = ProcessRunner::run(exiftool->path, args, 600);
            batch.push_back(since(start));
            if (r.status != 0) {
                std::fprintf(stderr, "the exiftool batch failed: %s\n", r.stderrText.c_str());
                rc = 1;
            }
        };
        if (round % 2 == 0) {
            runStamper();
            runBatch();
        } else {
            runBatch();
            runStamper();
        }
        if (!stampsRan || factCount != static_cast<std::size_t>(made.files())) {
            std::printf("round %d: the stamps did not all run (%s) or the catalog facts cover %zu of %d files\n",
                        round + 1, stampsRan ? "they did" : "they did not", factCount, made.files());
            rc = 1;
        }
        ratios.push_back(stamper.back() / batch.back());
        std::printf("round %d: stamper %.2f s (identity %.2f s, technical %.2f s, stamps %.2f s, catalog facts %.2f s), "
                    "one exiftool batch %.2f s, ratio %.2f\n",
                    round + 1, stamper.back(), identity, technical, stamped, facts, batch.back(), ratios.back());
    }
    if (rc == 0) {
        verdict("stamping " + std::to_string(made.files()) + " files (" + std::to_string(made.clips) +
                    " clips; identity, technical, stamps, catalog facts) through the run's stamper",
                "one plain exiftool batch writing the same tags", Spread::of(ratios), "<= 1.5",
                Spread::of(ratios).median <= 1.5);
    }
    std::printf("(%s)\n", machineLoad().c_str());
    fs::remove_all(root);
    return rc;
}
