// Walks and fingerprints a card-shaped tree of 10,000 files (100 folders of
// 100 clips) made in a temporary folder, and prints how long that takes.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "foundation/FileWalk.hpp"
#include "foundation/Fingerprint.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Fills a temporary tree with files that have a size but no written content, then times a
// directory walk and a fingerprint of it in turn, keeping the smallest time of each. The walk's
// count also checks that the tree is complete. Once the temporary folder exists, a standard
// exception or a wrong count sets the status instead of returning, so the removal at the end still
// runs.
static double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int main() {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the X's in this string in place, so the string holds the real folder name
    // afterwards, for the root and for the removal. An unset or empty TMPDIR falls back to /tmp.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ferrow-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = pattern + "/DCIM";
    constexpr int folders = 100, perFolder = 100;

    int status = 0;
    try {
        for (int d = 0; d < folders; ++d) {
            char folder[32];
            std::snprintf(folder, sizeof folder, "/%03dMEDIA", 100 + d);
            const std::string dir = root + folder;
            fs::create_directories(dir);
            for (int f = 0; f < perFolder; ++f) {
                char name[32];
                std::snprintf(name, sizeof name, "/DJI_%04d.MP4", f + 1);
                const int fd = ::open((dir + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                // ftruncate sets the length without writing data. The sizes run from 1000 to 10999
                // with no repeats: folder 2, file index 5 gets 1000 + 200 + 5 = 1205 bytes.
                if (fd < 0 || ::ftruncate(fd, 1000 + d * perFolder + f) != 0) throw std::runtime_error("cannot create " + dir + name);
                ::close(fd);
            }
        }

        constexpr int rounds = 5;
        // Larger than a real timing, so the first round replaces both.
        double walkBest = 1e300, fingerprintBest = 1e300;
        std::size_t count = 0;
        std::string fingerprint;
        for (int r = 0; r < rounds; ++r) {
            auto start = Clock::now();
            count = ferrow::FileWalk::regularFiles(root).size();
            walkBest = std::min(walkBest, msSince(start));
            start = Clock::now();
            fingerprint = ferrow::Fingerprint::dcim(root);
            fingerprintBest = std::min(fingerprintBest, msSince(start));
        }
        if (count != static_cast<std::size_t>(folders * perFolder)) {
            std::fprintf(stderr, "walk found %zu files, expected %d\n", count, folders * perFolder);
            status = 1;
        }
        std::printf("files: %zu  fingerprint: %s\n", count, fingerprint.c_str());
        std::printf("FileWalk::regularFiles   best of %d: %8.2f ms\n", rounds, walkBest);
        std::printf("Fingerprint::dcim        best of %d: %8.2f ms\n", rounds, fingerprintBest);
        std::printf("RESULT walk of a card tree of %zu files %.1f ms, its fingerprint %.1f ms (best of %d); nothing to "
                    "compare with and no goal set\n",
                    count, walkBest, fingerprintBest, rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing and leaves the status as it was.
    fs::remove_all(pattern, ec);
    return status;
}
