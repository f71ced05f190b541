// Reads and rewrites a ~20 MB ledger-shaped JSON object (many keys, each a
// small object of strings and integers) with indent 2, and times python3's
// json module doing the same on the same file in the same run. Both sides
// are timed in process: python3 times its own reading, parsing, rendering
// and writing, so its start and the loading of the json module are not
// counted (as this process's start is not). Rounds alternate which side
// goes first; each gives one ratio (our time over python3's). The output
// must be byte for byte python3's.
//
//   bench_json_ledger [megabytes] [rounds]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.hpp"
#include "foundation/JSONValue.hpp"
#include "foundation/ProcessRunner.hpp"

namespace fs = std::filesystem;
using namespace ferrow;

namespace {

// Generates a ledger, saves it, and has two closures read and rewrite that one input in each
// round, each into an output file of its own. One works in this process through JSONValue; the
// other starts python3 and takes the time the script prints. The outputs are compared after both
// clocks have stopped. A single differing round does not stop the run, but it makes the final
// verdict fail whatever the speed.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string s;
    // The end position gives the size, so the string is allocated once and filled by one read.
    in.seekg(0, std::ios::end);
    s.resize(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(s.data(), static_cast<std::streamsize>(s.size()));
    return s;
}

// The stream is flushed and closed on return, so a caller that stops its clock afterwards has
// included that work.
void writeFile(const fs::path& p, const std::string& s) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

std::string ledgerText(std::size_t targetBytes) {
    // The fixed seed makes repeated runs of one build use the same text for the same size.
    std::mt19937_64 rng(7);
    const char* lanes[] = {"fpv", "pilot", "photographer", "360"};
    // The last two notes hold a two-byte and a four-byte UTF-8 character. Python's dumps escapes
    // both by default, the second as a surrogate pair, so equal output also depends on matching
    // those escapes.
    const char* notes[] = {"", "ok", "caf\xC3\xA9 run", "retry \xF0\x9F\x98\x80"};
    JSONObject ledger;
    std::size_t approx = 0;
    for (std::size_t i = 0; approx < targetBytes; ++i) {
        char key[96], md5[33];
        // The full index at the end makes the key unique, as the other two numbers repeat: index
        // 14 gives CARD_01, 114MEDIA and DJI_0000014.
        std::snprintf(key, sizeof key, "/Volumes/CARD_%02zu/DCIM/%03zuMEDIA/DJI_%07zu.MP4", i % 13,
                      100 + i % 900, i);
        std::snprintf(md5, sizeof md5, "%016llx%016llx", static_cast<unsigned long long>(rng()),
                      static_cast<unsigned long long>(rng()));
        JSONObject rec;
        // Values reach just under 2^36, so many do not fit in 32 bits.
        rec.items.emplace_back("size", static_cast<long long>(rng() % (1ULL << 36)));
        rec.items.emplace_back("mtime", static_cast<long long>(1'600'000'000 + rng() % 200'000'000));
        rec.items.emplace_back("md5", md5);
        rec.items.emplace_back("lane", lanes[rng() % 4]);
        rec.items.emplace_back("card", "SN" + std::to_string(rng() % 100000));
        rec.items.emplace_back("verified", rng() % 10 != 0);
        rec.items.emplace_back("note", notes[rng() % 4]);
        // Keys are unique by construction: append without a lookup.
        ledger.items.emplace_back(key, std::move(rec));
        // A fixed estimate per record, not a measured length, decides when to stop: a target of
        // 20,971,520 bytes gives 85,599 records. The caller prints the real size.
        approx += 245;
    }
    return ledger.dumps(2);
}

// Takes the first executable match in PATH order, skipping empty entries, and returns an empty
// string when there is none.
std::string findPython() {
    const char* path = std::getenv("PATH");
    std::stringstream ss(path ? path : "/usr/bin");
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        const fs::path p = fs::path(dir) / "python3";
        if (!dir.empty() && ::access(p.c_str(), X_OK) == 0) return p.string();
    }
    return {};
}

// With -c, the first argument after the script is sys.argv[1]. The clock starts after the imports
// and is read once the output file is closed; the printed number is all the caller parses.
constexpr const char* kPythonScript = R"(import json, sys, time
src, dst = sys.argv[1], sys.argv[2]
t = time.perf_counter()
with open(src, encoding="utf-8") as f:
    v = json.load(f)
out = json.dumps(v, indent=2)
with open(dst, "w", encoding="utf-8") as f:
    f.write(out)
print("%.6f" % (time.perf_counter() - t))
)";

}  // namespace

int main(int argc, char** argv) {
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 20.0;
    char tmpl[] = "/tmp/ferrow-bench-json-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = tmpl;
    const fs::path input = dir / "transfer-ledger.json";
    const fs::path oursOut = dir / "ours.json";
    const fs::path pyOut = dir / "python.json";

    const std::string text = ledgerText(static_cast<std::size_t>(megabytes * 1024 * 1024));
    writeFile(input, text);
    std::printf("ledger: %.1f MB\n", static_cast<double>(text.size()) / (1024.0 * 1024.0));

    // Zero, a negative number or text that is not a number falls back to 5 rounds.
    const int rounds = argc > 2 && std::atoi(argv[2]) > 0 ? std::atoi(argv[2]) : 5;
    const std::string python = findPython();
    if (python.empty()) {
        std::printf("python3: not found\n");
        return 1;
    }
    using Clock = std::chrono::steady_clock;
    std::vector<double> ours, theirs, ratios;
    std::size_t keys = 0;
    bool identical = true;
    for (int round = 0; round < rounds; ++round) {
        double o = 0, p = 0;
        const auto runOurs = [&] {
            const auto t0 = Clock::now();
            const std::string in = readFile(input);
            auto value = JSONValue::parse(in);
            if (!value) return false;
            const std::string out = value->dumps(2);
            writeFile(oursOut, out);
            // Read before the strings and the parsed value are destroyed and before the keys are
            // counted, so neither is in the time.
            o = std::chrono::duration<double>(Clock::now() - t0).count();
            keys = value->objectValue()->size();
            return true;
        };
        const auto runPython = [&] {
            const ProcessResult r = ProcessRunner::run(python, {"-c", kPythonScript, input.string(), pyOut.string()}, 600);
            if (!r.ok()) {
                std::printf("python3: failed (status %d): %s\n", r.status, r.stderrText.c_str());
                return false;
            }
            p = std::atof(r.stdoutText.c_str());
            // atof gives 0 for output without a number; failing the round here keeps that 0 out of
            // the division below.
            return p > 0;
        };
        const bool ok = round % 2 == 0 ? runOurs() && runPython() : runPython() && runOurs();
        if (!ok) {
            std::fprintf(stderr, "round %d failed\n", round + 1);
            return 1;
        }
        identical = identical && readFile(oursOut) == readFile(pyOut);
        ours.push_back(o);
        theirs.push_back(p);
        ratios.push_back(o / p);
    }
    std::printf("ferrow: median %.3f s, python3 (%s): median %.3f s, %zu keys, outputs identical: %s\n", bench::median(ours),
                python.c_str(), bench::median(theirs), keys, identical ? "yes" : "NO");
    const bench::Spread ratio = bench::Spread::of(ratios);
    char what[128];
    // Decimal megabytes here, binary ones in the line printed earlier: 20,971,520 bytes show as 21
    // here and 20.0 there.
    std::snprintf(what, sizeof what, "reading and rewriting a %.0f MB ledger in process%s",
                  static_cast<double>(text.size()) / 1e6, identical ? "" : " (OUTPUT DIFFERS from python3's)");
    bench::verdict(what, "python3's json module doing the same in its process (its start not counted)", ratio,
                   "<= 1.0", identical && ratio.median <= 1.0);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
