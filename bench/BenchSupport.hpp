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

// A one-second MP4 clip of 64x64 pixels made by ffmpeg, its moov box first;
// empty when ffmpeg fails.
inline std::string shortClip(const std::filesystem::path& folder) {
    const std::filesystem::path clip = folder / "seed-clip.mp4";
    const ProcessResult r = ProcessRunner::run(
        "/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=30", "-t", "1",
                            "-c:v", "mpeg4", "-movflags", "+faststart", "-y", clip.string()},
        120);
    if (!r.ok()) return {};
    std::ifstream in(clip, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(clip);
    return bytes;
}

// A 64x64 JPEG made by ffmpeg; empty when ffmpeg fails.
inline std::string shortStill(const std::filesystem::path& folder) {
    const std::filesystem::path still = folder / "seed-still.jpg";
    const ProcessResult r = ProcessRunner::run(
        "/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x64", "-frames:v", "1",
                            "-y", still.string()},
        120);
    if (!r.ok()) return {};
    std::ifstream in(still, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(still);
    return bytes;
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
