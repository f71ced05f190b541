// Identity of a card tree through the card run's reader (one long-lived
// exiftool), beside one `exiftool -j` batch over the same files, which is
// what reading the same tags by hand would cost.
//
//   bench_identity_tree [files] [rounds]
//
// Defaults: 200 files, 3 rounds. Prints the medians and the ratio (goal:
// within 3x).

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/ProcessRunner.hpp"
#include "identity/IdentityRules.hpp"
#include "BenchSupport.hpp"
#include "foundation/FileWalk.hpp"
#include "metadata/ExifToolCLI.hpp"
#include "metadata/StayOpenExifTool.hpp"

using namespace ferrow;
using namespace ferrow::bench;
namespace fs = std::filesystem;

namespace {

// Builds a small synthetic card, then times two ways of reading its tags: the identity resolver
// over a newly started reader, and a single exiftool process given the listed paths. The clip
// bytes come from nested helpers: varint supplies the keys and lengths for field, and box wraps
// the resulting record. Stills are copies of two seed images, one of them tagged. The two times of
// a round share an index, so each ratio compares runs made one after the other.
std::string varint(std::uint64_t v) {
    std::string out;
    // The test comes last so that zero still gives one byte.
    do {
        unsigned char b = v & 0x7F;
        v >>= 7;
        // The high bit says that more bytes follow, lowest seven bits first: 300 becomes AC 02.
        if (v) b |= 0x80;
        out += static_cast<char>(b);
    } while (v);
    return out;
}

// A length-delimited protobuf field: the key holds the number above a three-bit wire type, here 2.
// field(10, "Avata 2") gives 52 07 and then the seven characters.
std::string field(std::uint64_t n, const std::string& bytes) { return varint((n << 3) | 2) + varint(bytes.size()) + bytes; }

// The big-endian size counts its own four bytes and the four of the type, so the type must be
// exactly four characters. A payload of 20 bytes gives 28, written 00 00 00 1C.
std::string box(const std::string& type, const std::string& payload) {
    const std::uint32_t size = static_cast<std::uint32_t>(payload.size() + 8);
    std::string out = {static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                       static_cast<char>(size)};
    return out + type + payload;
}

void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

bool run(const std::string& exe, const std::vector<std::string>& args) {
    const ProcessResult r = ProcessRunner::run(exe, args, 60);
    if (r.status != 0) std::fprintf(stderr, "%s failed: %s\n", exe.c_str(), r.stderrText.c_str());
    return r.status == 0;
}

// Five folders of stills (a third with a serial tag), clips whose "mdat"
// head names the camera (half of them) and subtitle companions.
bool buildTree(const fs::path& root, int files) {
    // The seeds sit beside DCIM, not in it, so they are outside the tree being measured. On
    // failure they are left for the caller, which removes the whole root.
    const fs::path seed = root / "seed";
    fs::create_directories(seed);
    const std::string plain = (seed / "plain.jpg").string();
    if (!run("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=c=gray:s=16x16", "-frames:v",
                                 "1", "-y", plain})) {
        return false;
    }
    const std::string tagged = (seed / "tagged.jpg").string();
    fs::copy_file(plain, tagged);
    if (!run("/usr/bin/exiftool", {"-q", "-overwrite_original", "-ExifIFD:SerialNumber=1581F5FHB22A00ABCD",
                                   "-Make=DJI", "-Model=FC8482", tagged})) {
        return false;
    }
    // The explicit length is needed because the literal contains NUL bytes; without it the string
    // would end after "isom".
    const std::string ftyp = box("ftyp", std::string("isom\0\0\2\0isomiso2mp41", 20));
    // Field 1 encloses the other two: 15 + 9 = 24 bytes inside, 26 with its own key and length, 34
    // with the box header.
    const std::string head = box("mdat", field(1, field(5, "QDGJ8KA00125M") + field(10, "Avata 2")));
    const std::string bare = box("mdat", std::string(64, '\0'));
    for (int i = 0; i < files; ++i) {
        const fs::path dir = root / "DCIM" / (std::to_string(100 + i % 5) + "MEDIA");
        fs::create_directories(dir);
        char stem[32];
        std::snprintf(stem, sizeof stem, "DJI_%04d", i);
        // The last digit of the index picks the kind, so each full ten has four stills, three
        // clips and three subtitle files.
        switch (i % 10) {
            case 0: case 1: case 2: case 3:
                fs::copy_file(i % 3 == 0 ? tagged : plain, dir / (std::string(stem) + ".JPG"));
                break;
            case 4: case 5: case 6:
                // Of the indexes ending in 4, 5 and 6 only the one ending in 5 is odd, so one clip
                // in three gets the head with the camera record.
                write(dir / (std::string(stem) + ".MP4"), ftyp + (i % 2 ? head : bare));
                break;
            default:
                write(dir / (std::string(stem) + ".SRT"), "1\n00:00:00,000 --> 00:00:00,033\nF/2.8\n");
                break;
        }
    }
    fs::remove_all(seed);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const auto exiftool = ExifToolCLI::locate();
    if (!exiftool) {
        std::fprintf(stderr, "exiftool not found\n");
        return 1;
    }
    char pattern[] = "/tmp/ferrow-bench-identity-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const fs::path root = pattern;
    if (!buildTree(root, files)) {
        fs::remove_all(root);
        return 1;
    }
    const fs::path dcim = root / "DCIM";
    // Built once, before the clock starts, so the walk and the sort that feed the batch are not
    // part of its time. The resolver is handed just the folder.
    std::vector<std::string> batch = ExifToolCLI::identityArguments();
    for (const WalkedFile& f : FileWalk::sortedByPath(FileWalk::regularFiles(dcim.string()))) batch.push_back(f.path());

    std::vector<double> reader, oneBatch;
    int rc = 0;
    for (int round = 0; round < rounds && rc == 0; ++round) {
        auto start = Steady::now();
        int total = 0, withSerial = 0;
        {
            // A new reader each round: the tool's start is part of the cost.
            const StayOpenExifTool exif(exiftool->path);
            // The callback keeps the last total reported, which the round's line prints as the
            // number of files.
            const auto result = IdentityRules::resolveTree(dcim.string(), exif, [&](int, int n) { total = n; });
            for (const auto& [rel, id] : result.identities) withSerial += id.serial.empty() ? 0 : 1;
        }
        // Taken after the inner block closes, so the reader's destruction is counted as well as
        // its start.
        reader.push_back(since(start));
        start = Steady::now();
        const ProcessResult r = ProcessRunner::run(exiftool->path, batch, 600);
        oneBatch.push_back(since(start));
        // A timeout ends the loop through its condition and becomes the exit status; a missed goal
        // does not change rc.
        if (r.timedOut) rc = 1;
        std::printf("round %d: identity of %d files %.2f s (%d with a serial), one exiftool -j batch %.2f s\n",
                    round + 1, total, reader.back(), withSerial, oneBatch.back());
    }
    std::vector<double> ratios;
    for (std::size_t i = 0; i < reader.size(); ++i) ratios.push_back(reader[i] / oneBatch[i]);
    const Spread ratio = Spread::of(ratios);
    std::printf("\nidentity of %d files: median %.2f s, one exiftool -j batch: median %.2f s\n", files,
                median(reader), median(oneBatch));
    verdict("identity of " + std::to_string(files) + " files through the run's long-lived exiftool",
            "one exiftool -j batch reading the same tags (paired rounds)", ratio, "<= 3", ratio.median <= 3);
    fs::remove_all(root);
    return rc;
}
