// A transfer ledger of 100,000 entries: load it, add one entry, save it (the
// whole-file rewrite under the file's lock, atomic with fsync), repeated and
// printed with the median of each step.
//
//   bench_transfer_ledger [entries] [rounds]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/records/Ledger.hpp"
#include "engine/records/LedgerStorage.hpp"
#include "foundation/SafeWrite.hpp"

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

double msSince(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's samples in round order. An even count averages the
// two middle values: {4, 1, 3, 2} sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The same seed gives the same 32 digits, so a value can be made again instead of being kept. Each
// step multiplies and adds modulo 2^64 and takes the top four bits (0 to 15) as one digit, because
// the low bits of such a generator repeat after few steps.
std::string hex32(unsigned long long seed) {
    static const char* digits = "0123456789abcdef";
    std::string s(32, '0');
    for (int i = 0; i < 32; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        s[i] = digits[(seed >> 60) & 15];
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const int entries = argc > 1 ? std::atoi(argv[1]) : 100'000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ferrow-bench-XXXXXX";
    // mkdtemp replaces the X's in place, so from here on `pattern` names the new directory.
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path file = fs::path(pattern) / "transfer-ledger.json";
    const std::string destination = "0a1b2c3d4e5f";

    // The starting file: card names of the naming scheme, one or two DCIM
    // folders each, scoped to one destination.
    {
        ferrow::OrderedStringMap map;
        for (int i = 0; i < entries; ++i) {
            char key[96];
            // i / 2 and i % 2 together give back i, so no two keys are equal and the size check in
            // the rounds can count on `entries` of them. For example, i = 9 gives
            // SD128_A00004.2/100MEDIA@d:0a1b2c3d4e5f.
            std::snprintf(key, sizeof key, "SD128_A%05d.%d/%s@d:%s", i / 2, i % 7, i % 2 ? "100MEDIA" : "DCIM",
                          destination.c_str());
            map.set(std::string(key), hex32(static_cast<unsigned long long>(i) + 1));
        }
        if (!ferrow::SafeWrite::atomic(map.encodedIndent2(), file)) {
            std::fprintf(stderr, "cannot write %s\n", file.c_str());
            return 1;
        }
    }

    const ferrow::Ledger ledger(file, destination);
    std::vector<double> loadMs, recordMs, lookupMs;
    bool ok = true;
    for (int r = 0; r < rounds; ++r) {
        auto start = Steady::now();
        const ferrow::OrderedStringMap loaded = ferrow::LedgerStorage::load(file);
        loadMs.push_back(msSince(start));
        // Each earlier round recorded one new entry: with 100,000 to start, round 0 expects
        // 100,000 and round 2 expects 100,002. The check comes after the time is taken.
        ok = ok && static_cast<int>(loaded.size()) == entries + r;

        start = Steady::now();
        // The call stands left of && so that it runs, and is timed, even when an earlier check has
        // failed.
        ok = ledger.record("BENCH_" + std::to_string(r), "DCIM", hex32(1000000ULL + r)) && ok;
        recordMs.push_back(msSince(start));

        start = Steady::now();
        // Makes the value just recorded again from the same seed, so a hit shows that the entry
        // reached the file.
        ok = ledger.isUploaded("BENCH_" + std::to_string(r), "DCIM", hex32(1000000ULL + r)) && ok;
        lookupMs.push_back(msSince(start));
    }

    std::error_code ec;
    // Taken before the directory goes, and so includes the entries the rounds added.
    const auto bytes = fs::file_size(file, ec);
    fs::remove_all(pattern, ec);
    // Checked after the clean-up, so a failed run leaves no directory behind and prints no
    // timings.
    if (!ok) {
        std::fprintf(stderr, "ledger contents wrong\n");
        return 1;
    }

    std::printf("transfer ledger: %d entries, %.1f MB, %d rounds\n", entries, static_cast<double>(bytes) / 1e6, rounds);
    std::printf("  load                         median %8.2f ms\n", median(loadMs));
    std::printf("  record (load, add one, save) median %8.2f ms\n", median(recordMs));
    std::printf("  isUploaded (load, look up)   median %8.2f ms\n", median(lookupMs));
    std::printf("RESULT transfer ledger of %d entries: recording one run (load, add one, save) takes %.1f ms (median of "
                "%d); nothing to compare with and no goal set\n",
                entries, median(recordMs), rounds);
    return 0;
}
