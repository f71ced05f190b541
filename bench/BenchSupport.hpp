#pragma once
// What the benchmarks share: timing, medians, shell quoting and synthetic
// cards of incompressible files.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/FileWalk.hpp"

namespace ferrow::bench {

using Steady = std::chrono::steady_clock;

inline double since(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A text as one single-quoted shell word.
inline std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// `files` files of `bytes` pseudo-random bytes each below `dcim`, in camera
// folders of `perFolder` files ("100MEDIA", "101MEDIA", ...), every fourth a
// still.
inline void makeCard(const std::filesystem::path& dcim, int files, std::size_t bytes, int perFolder) {
    std::vector<std::uint64_t> block(bytes / 8 + 1);
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < files; ++i) {
        for (auto& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        const std::filesystem::path file = dcim / (std::to_string(100 + i / perFolder) + "MEDIA") /
                                           ("DJI_" + std::to_string(10000 + i) + (i % 4 ? ".MP4" : ".JPG"));
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(bytes));
    }
}

// Flushes the files below the folder and drops them from the page cache.
inline void evict(const std::filesystem::path& folder) {
    for (const WalkedFile& f : FileWalk::regularFiles(folder.string())) {
        const int fd = ::open(f.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::fsync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

}  // namespace ferrow::bench
