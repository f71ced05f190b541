#pragma once
// What the benchmarks share: timing, medians, paired ratios and the one
// line each comparison prints, the I/O this process and the children it
// reaped caused, shell quoting and synthetic cards of incompressible files.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/FileWalk.hpp"
#include "foundation/ProcessRunner.hpp"

namespace ferrow::bench {

using Steady = std::chrono::steady_clock;

inline double since(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

// The middle value; of an even count, the mean of the two middle ones.
inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// A set of measurements (usually ratios of paired rounds) as its median,
// smallest and largest.
struct Spread {
    double median = 0, min = 0, max = 0;
    std::size_t count = 0;

    static Spread of(const std::vector<double>& v) {
        Spread s;
        if (v.empty()) return s;
        s.median = bench::median(v);
        s.min = *std::min_element(v.begin(), v.end());
        s.max = *std::max_element(v.begin(), v.end());
        s.count = v.size();
        return s;
    }
};

// The one line a comparison prints: what was measured, against what, the
// ratio (median, and smallest to largest when there were several), the goal
// and whether it was met. `goal` is e.g. "<= 1.5"; `unit` follows numbers.
// `decimals`: the figures shown, enough that a ratio just over its goal does
// not print as the goal itself.
inline void verdict(const std::string& what, const std::string& against, const Spread& ratio, const std::string& goal,
                    bool met, const std::string& unit = "x", int decimals = 2) {
    std::string range;
    if (ratio.count > 1) {
        char text[96];
        std::snprintf(text, sizeof text, " (%.*f-%.*f over %zu pairs)", decimals, ratio.min, decimals, ratio.max,
                      ratio.count);
        range = text;
    }
    std::printf("RESULT %s against %s: %.*f%s%s; goal %s%s: %s\n", what.c_str(), against.c_str(), decimals,
                ratio.median, unit.c_str(), range.c_str(), goal.c_str(), unit.c_str(), met ? "met" : "NOT met");
    std::fflush(stdout);
}

// The machine's load while a bench ran, for its report ("load 5.2 on 8
// processors").
inline std::string machineLoad() {
    double load[3] = {0, 0, 0};
    char text[96];
    if (::getloadavg(load, 3) != 3) return "load unknown";
    std::snprintf(text, sizeof text, "load %.1f (1 min), %.1f (15 min) on %ld processors", load[0], load[2],
                  ::sysconf(_SC_NPROCESSORS_ONLN));
    return text;
}

// This process's I/O counters from /proc/self/io. When a process reaps a
// child, the kernel adds the child's counters (with those of the children
// it reaped in turn) to the reaper's, so the difference across a spawn and
// its wait4 is what the whole run caused, this process's own reads and
// writes in between aside. read_bytes are bytes fetched from the storage
// (page-cache misses); write_bytes are bytes of pages made dirty for the
// storage, counted when written into the cache; cancelled are those of them
// dropped before they reached it (a file truncated or removed first).
struct IoCounters {
    std::uint64_t rchar = 0, wchar = 0, readBytes = 0, writeBytes = 0, cancelled = 0;

    static IoCounters self() { return of("/proc/self/io"); }

    // The counters of a process by its /proc/<pid>/io file: its threads and
    // every child it has reaped; zeros once the file is gone.
    static IoCounters of(const std::string& file) {
        IoCounters c;
        std::ifstream in(file);
        std::string key;
        std::uint64_t value = 0;
        while (in >> key >> value) {
            if (key == "rchar:") c.rchar = value;
            else if (key == "wchar:") c.wchar = value;
            else if (key == "read_bytes:") c.readBytes = value;
            else if (key == "write_bytes:") c.writeBytes = value;
            else if (key == "cancelled_write_bytes:") c.cancelled = value;
        }
        return c;
    }

    IoCounters operator-(const IoCounters& o) const {
        return {rchar - o.rchar, wchar - o.wchar, readBytes - o.readBytes, writeBytes - o.writeBytes,
                cancelled - o.cancelled};
    }
};

// A text as one single-quoted shell word.
inline std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// `files` files of `bytes` pseudo-random bytes each below `dcim`, in camera
// folders of `perFolder` files ("100MEDIA", "101MEDIA", ...), every fourth a
// still. With a `videoHead` (a short, whole MP4 file) every clip is that
// file followed by a "free" box of pseudo-random bytes up to `bytes`, so
// that the tools reading clips find a real video, as on a camera's card,
// while the bytes still do not compress.
// videoHead: a real clip the videos start with (their rest is one "free"
// box); stillHead: a real JPEG the stills are made of (their rest is APP15
// segments before its image), so that exiftool reads and writes both as a
// camera's files. Without them the files are random bytes throughout.
inline void makeCard(const std::filesystem::path& dcim, int files, std::size_t bytes, int perFolder,
                     const std::string& videoHead = {}, const std::string& stillHead = {}) {
    std::vector<std::uint64_t> block(bytes / 8 + 1);
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (int i = 0; i < files; ++i) {
        for (auto& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        const bool video = i % 4 != 0;
        const std::filesystem::path file = dcim / (std::to_string(100 + i / perFolder) + "MEDIA") /
                                           ("DJI_" + std::to_string(10000 + i) + (video ? ".MP4" : ".JPG"));
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary);
        const char* random = reinterpret_cast<const char*>(block.data());
        if (video && !videoHead.empty() && bytes >= videoHead.size() + 8) {
            const std::size_t boxBytes = bytes - videoHead.size();
            const char header[8] = {static_cast<char>(boxBytes >> 24), static_cast<char>(boxBytes >> 16),
                                    static_cast<char>(boxBytes >> 8), static_cast<char>(boxBytes), 'f', 'r', 'e', 'e'};
            out.write(videoHead.data(), static_cast<std::streamsize>(videoHead.size()));
            out.write(header, 8);
            out.write(random, static_cast<std::streamsize>(boxBytes - 8));
        } else if (!video && stillHead.size() > 2 && bytes >= stillHead.size() + 4) {
            // SOI, then padding segments of at most 65,535 bytes each, then the
            // seed's own segments and image.
            out.write(stillHead.data(), 2);
            std::size_t left = bytes - stillHead.size();
            while (left >= 4) {
                const std::size_t segment = std::min<std::size_t>(left, 65535 + 2);
                const std::size_t length = segment - 2;  // counts its own two length bytes
                const char marker[4] = {static_cast<char>(0xFF), static_cast<char>(0xEF),
                                        static_cast<char>(length >> 8), static_cast<char>(length)};
                out.write(marker, 4);
                out.write(random, static_cast<std::streamsize>(length - 2));
                left -= segment;
            }
            out.write(stillHead.data() + 2, static_cast<std::streamsize>(stillHead.size() - 2));
        } else {
            out.write(random, static_cast<std::streamsize>(bytes));
        }
    }
}

// The bytes of a file ffmpeg makes in `folder` from the lavfi source and
// output options given (the file is removed again); empty when ffmpeg fails.
inline std::string ffmpegSeed(const std::filesystem::path& folder, const std::string& name, const std::string& source,
                              std::vector<std::string> output) {
    const std::filesystem::path file = folder / name;
    std::vector<std::string> args{"-nostdin", "-v", "error", "-f", "lavfi", "-i", source};
    args.insert(args.end(), output.begin(), output.end());
    args.insert(args.end(), {"-y", file.string()});
    if (!ProcessRunner::run("/usr/bin/ffmpeg", args, 120).ok()) return {};
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(file);
    return bytes;
}

// An MP4 clip of 64x64 pixels and a fifth of a second, its moov box first:
// about 3.5 KB, so that it fits in the 10 KiB files of a many-file card too
// (a longer one was written there as bare random bytes).
inline std::string shortClip(const std::filesystem::path& folder) {
    return ffmpegSeed(folder, "seed-clip.mp4", "testsrc=size=64x64:rate=30",
                      {"-t", "0.2", "-c:v", "mpeg4", "-movflags", "+faststart"});
}

// A 64x64 JPEG.
inline std::string shortStill(const std::filesystem::path& folder) {
    return ffmpegSeed(folder, "seed-still.jpg", "testsrc=size=64x64", {"-frames:v", "1"});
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
