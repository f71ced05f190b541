// Stamping of a card copy through the card run's stamper (identity, then
// copyright and mission, all through one long-lived exiftool), beside one
// plain `exiftool` batch writing the same tags to the same files, which is
// what stamping them by hand would cost.
//
//   bench_stamping [files] [rounds]
//
// Defaults: 300 files, 3 rounds. Prints files/s, the medians and the ratio
// (goal: within 2x). With FERROW_BENCH_TRACE set, the stamper's step lines
// are printed with the seconds since the round began.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/ProcessRunner.hpp"
#include "metadata/ExifToolCLI.hpp"
#include "metadata/ExifToolCache.hpp"
#include "metadata/stamping/Stamper.hpp"
#include "metadata/StayOpenExifTool.hpp"

using namespace ferrow;
using namespace ferrow::bench;
namespace fs = std::filesystem;

namespace {

bool run(const std::string& exe, const std::vector<std::string>& args) {
    const ProcessResult r = ProcessRunner::run(exe, args, 600);
    if (r.status != 0) std::fprintf(stderr, "%s failed: %s\n", exe.c_str(), r.stderrText.c_str());
    return r.status == 0;
}

// A card of one camera: stills with its serial, clips without one.
bool buildCard(const fs::path& dcim, const fs::path& seed, int files) {
    fs::create_directories(seed);
    const std::string still = (seed / "still.jpg").string();
    const std::string clip = (seed / "clip.mp4").string();
    if (!run("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=320x240", "-frames:v",
                                 "1", "-y", still}) ||
        !run("/usr/bin/exiftool", {"-q", "-overwrite_original", "-SerialNumber=1581F6Z9C24ABC0012", "-Make=DJI",
                                   "-Model=DJI Avata 2", still}) ||
        !run("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=s=320x240:r=30", "-t", "1",
                                 "-c:v", "libx264", "-pix_fmt", "yuv420p", "-fflags", "+bitexact", "-flags:v",
                                 "+bitexact", "-y", clip})) {
        return false;
    }
    for (int i = 0; i < files; ++i) {
        const fs::path dir = dcim / (std::to_string(100 + i / 100) + "MEDIA");
        fs::create_directories(dir);
        char name[32];
        std::snprintf(name, sizeof name, "DJI_%04d.%s", i, i % 3 == 0 ? "MP4" : "JPG");
        fs::copy_file(i % 3 == 0 ? clip : still, dir / name);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 300;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const auto exiftool = ExifToolCLI::locate();
    if (!exiftool) {
        std::fprintf(stderr, "exiftool not found\n");
        return 1;
    }
    char pattern[] = "/tmp/ferrow-bench-stamping-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const fs::path root = pattern;
    const fs::path card = root / "card" / "DCIM";
    if (!buildCard(card, root / "seed", files)) {
        fs::remove_all(root);
        return 1;
    }
    const std::string creator = "Ana Pilot (0A:1B:2C:3D:4E:5F)";
    const Stamper::Mission mission{"Bay survey", "Evening light", "Harbour job", "bay, survey, night"};

    std::vector<double> stamper, identity, stamps, oneBatch;
    int rc = 0;
    for (int round = 0; round < rounds && rc == 0; ++round) {
        const fs::path a = root / "a" / "DCIM", b = root / "b" / "DCIM";
        fs::remove_all(root / "a");
        fs::remove_all(root / "b");
        fs::create_directories(a.parent_path());
        fs::create_directories(b.parent_path());
        fs::copy(card, a, fs::copy_options::recursive);
        fs::copy(card, b, fs::copy_options::recursive);

        auto start = Steady::now();
        bool stamped = false;
        {
            // A new tool each round: its start is part of the cost.
            auto tool = std::make_shared<StayOpenExifTool>(exiftool->path);
            Stamper s;
            s.exiftool = exiftool->path;
            // Reads go through the run's cache, as in a card run.
            s.exif = std::make_shared<ExifToolCache>(tool);
            s.writer = tool;
            if (std::getenv("FERROW_BENCH_TRACE")) {
                s.log = [start](const std::string& text, const std::string&) {
                    if (text.rfind("  ", 0) != 0) std::printf("%6.2f %s\n", since(start), text.c_str());
                };
            }
            s.injectIdentity(a.string());
            identity.push_back(since(start));
            const auto stampsStart = Steady::now();
            stamped = s.embedStamps(a.string(), creator, 2026, mission);
            stamps.push_back(since(stampsStart));
        }
        stamper.push_back(since(start));

        std::vector<std::string> args = {"-m", "-overwrite_original", "-r", "-XMP:SerialNumber=1581F6Z9C24ABC0012",
                                         "-XMP:Make=DJI", "-XMP:Model=DJI Avata 2", "-MWG:Creator=" + creator,
                                         "-MWG:Copyright=\u00a9 2026 " + creator,
                                         "-XMP-xmpRights:UsageTerms=All Rights Reserved",
                                         "-XMP-xmpRights:Marked=True"};
        for (const std::string& tag : Stamper::missionTags(mission)) args.push_back(tag);
        args.push_back(b.string());
        start = Steady::now();
        if (!run(exiftool->path, args) || !stamped) rc = 1;
        oneBatch.push_back(since(start));
        std::printf("round %d: stamper %.2f s (%.0f files/s: identity %.2f s, stamps %.2f s), one exiftool batch %.2f s "
                    "(%.0f files/s)\n",
                    round + 1, stamper.back(), files / stamper.back(), identity.back(), stamps.back(), oneBatch.back(),
                    files / oneBatch.back());
    }
    const double s = median(stamper), o = median(oneBatch);
    std::printf("\nstamping %d files: %.2f s (%.0f files/s), one exiftool batch: %.2f s, ratio %.2f (goal <= 2)\n",
                files, s, s > 0 ? files / s : 0, o, o > 0 ? s / o : 0);
    fs::remove_all(root);
    return rc;
}
