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
