#pragma once
// Cards of real media for the benchmarks: clips that ffmpeg encodes as
// H.264 in MP4 (large ones joined from encoded pieces with `-c copy`) and
// JPEG stills that carry a camera's Make, Model and SerialNumber (written by
// exiftool, with a capture time of their own), so that every tool of a run
// reads and rewrites them as a camera's files. The pictures are noise: it
// does not compress, so the files keep the size asked for. No two files of
// a card have the same bytes.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/ProcessRunner.hpp"

namespace ferrow::bench {

// The camera the stills name: one drone, as on a real card.
inline constexpr const char* kStillMake = "DJI";
inline constexpr const char* kStillModel = "DJI Avata 2";
inline constexpr const char* kStillSerial = "1581F6Z9C24ABC0012";

struct MediaCard {
    int clips = 0;
    int stills = 0;
    std::uintmax_t bytes = 0;  // of every file below DCIM
    std::string error;         // empty when the card was made

    int files() const { return clips + stills; }
};

namespace media {

inline bool tool(const std::string& exe, const std::vector<std::string>& args, std::string& error) {
    const ProcessResult r = ProcessRunner::run(exe, args, 3600);
    if (r.status == 0) return true;
    error = exe + " failed (status " + std::to_string(r.status) + "): " + r.stderrText.substr(0, 400);
    return false;
}

// The files of a folder whose names start with `prefix`, sorted.
inline std::vector<std::filesystem::path> filesOf(const std::filesystem::path& folder, const std::string& prefix) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.is_regular_file() && e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

inline std::vector<std::string> noiseInput(const std::string& size) {
    return {"-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size, "-r", "30",
            "-i", "/dev/urandom"};
}

// `count` H.264 clips of `size` pixels, each `frames` frames long, from one
// ffmpeg run (its segment muxer cuts one encoded stream at forced key frames):
// `prefix`00000.mp4, ... in `folder`.
inline std::vector<std::filesystem::path> encodeClips(const std::filesystem::path& folder, const std::string& prefix,
                                                      int count, int frames, const std::string& size, int qp,
                                                      std::string& error) {
    char seconds[32];
    // Half a frame short of the clip's length: the cut falls on the key frame
    // forced at its first frame, whatever the rounding of the times.
    std::snprintf(seconds, sizeof seconds, "%.6f", (frames - 0.5) / 30.0);
    std::vector<std::string> args = noiseInput(size);
    args.insert(args.end(), {"-frames:v", std::to_string(count * frames), "-c:v", "libx264", "-preset", "ultrafast",
                             "-qp", std::to_string(qp), "-pix_fmt", "yuv420p", "-force_key_frames",
                             "expr:gte(n,n_forced*" + std::to_string(frames) + ")", "-f", "segment",
                             "-segment_time", seconds, "-reset_timestamps", "1", "-segment_format", "mp4",
                             (folder / (prefix + "%05d.mp4")).string()});
    if (!tool("/usr/bin/ffmpeg", args, error)) return {};
    return filesOf(folder, prefix);
}

// The bytes one frame of noise of `size` pixels takes at `qp` (from a short
// encode), so that clips can be sized by their number of frames.
inline std::uintmax_t bytesPerFrame(const std::filesystem::path& folder, const std::string& size, int qp,
                                    std::string& error) {
    const auto probe = encodeClips(folder, "probe-", 1, 8, size, qp, error);
    if (probe.empty()) return 0;
    const std::uintmax_t bytes = std::filesystem::file_size(probe.front()) / 8;
    std::filesystem::remove(probe.front());
    return std::max<std::uintmax_t>(bytes, 1);
}

// `count` JPEG stills of noise of `size` pixels from one ffmpeg run.
inline std::vector<std::filesystem::path> encodeStills(const std::filesystem::path& folder, const std::string& prefix,
                                                       int count, const std::string& size, int quality,
                                                       std::string& error) {
    std::vector<std::string> args = noiseInput(size);
    args.insert(args.end(), {"-frames:v", std::to_string(count), "-q:v", std::to_string(quality),
                             (folder / (prefix + "%05d.jpg")).string()});
    if (!tool("/usr/bin/ffmpeg", args, error)) return {};
    return filesOf(folder, prefix);
}

// One clip joined from pieces with the concat demuxer and `-c copy` (no new
// encoding), numbered by `title` so that no two joins are alike.
inline bool joinClips(const std::vector<std::filesystem::path>& pieces, const std::filesystem::path& out,
                      const std::string& title, std::string& error) {
    const std::filesystem::path list = out.string() + ".list";
    {
        std::ofstream text(list);
        for (const auto& p : pieces) text << "file '" << p.string() << "'\n";
    }
    const bool ok = tool("/usr/bin/ffmpeg",
                         {"-nostdin", "-v", "error", "-f", "concat", "-safe", "0", "-i", list.string(), "-c", "copy",
                          "-metadata", "title=" + title, "-y", out.string()},
                         error);
    std::filesystem::remove(list);
    return ok;
}

// Moves the made files to their card places: DCIM/100MEDIA, 101MEDIA, ...
// (999 files a folder), named DJI_0001.MP4 ... in one numbering, the stills
// spread evenly among the clips. Every still gets a modification time of its
// own, a second apart, which the tagging turns into its capture time.
inline void placeOnCard(const std::filesystem::path& dcim, const std::vector<std::filesystem::path>& clips,
                        const std::vector<std::filesystem::path>& stills) {
    const std::size_t n = clips.size() + stills.size();
    std::size_t c = 0, s = 0;
    const auto base = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    for (std::size_t i = 0; i < n; ++i) {
        const bool still = s < stills.size() && (c >= clips.size() || (i + 1) * stills.size() / n > s);
        char name[32];
        std::snprintf(name, sizeof name, "DJI_%04zu.%s", i + 1, still ? "JPG" : "MP4");
        const std::filesystem::path folder = dcim / (std::to_string(100 + i / 999) + "MEDIA");
        std::filesystem::create_directories(folder);
        const std::filesystem::path to = folder / name;
        std::filesystem::rename(still ? stills[s] : clips[c], to);
        std::filesystem::last_write_time(to, base + std::chrono::seconds(i));
        (still ? s : c)++;
    }
}

// The camera's identity and a capture time (its modification time) in
// every still below `dcim`, in one exiftool batch.
inline bool tagStills(const std::filesystem::path& dcim, std::string& error) {
    return tool("/usr/bin/exiftool",
                {"-q", "-q", "-overwrite_original", "-P", std::string("-Make=") + kStillMake,
                 std::string("-Model=") + kStillModel, std::string("-SerialNumber=") + kStillSerial,
                 "-DateTimeOriginal<FileModifyDate", "-ext", "jpg", "-r", dcim.string()},
                error);
}

inline std::uintmax_t treeBytes(const std::filesystem::path& folder) {
    std::uintmax_t bytes = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file()) bytes += e.file_size();
    return bytes;
}

}  // namespace media

// A card of `clips` clips of about `clipBytes` each and `stills` stills of
// `stillSize` pixels below `dcim`; `work` is a scratch folder on the same
// file system. Clips up to 16 MiB are encoded one piece each (from one
// ffmpeg run); larger ones are joined with `-c copy` from eight encoded
// pieces of a quarter of a clip, at most 64 MiB, each clip in an order of
// its own. Stills beyond the
// first `distinctStills` are copies of those made distinct by their tags.
inline MediaCard makeMediaCard(const std::filesystem::path& dcim, const std::filesystem::path& work, int clips,
                               std::uintmax_t clipBytes, int stills, const std::string& stillSize, int stillQuality,
                               const std::string& clipSize, int qp, int distinctStills = 1 << 30) {
    namespace fs = std::filesystem;
    MediaCard card;
    fs::create_directories(work);
    const std::uintmax_t frameBytes = media::bytesPerFrame(work, clipSize, qp, card.error);
    if (frameBytes == 0) return card;
    std::vector<fs::path> clipFiles;
    const std::uintmax_t piece = std::min<std::uintmax_t>(64ull << 20, clipBytes / 4);
    if (clips > 0 && clipBytes <= (16ull << 20)) {
        const int frames = static_cast<int>(std::max<std::uintmax_t>(1, (clipBytes + frameBytes / 2) / frameBytes));
        clipFiles = media::encodeClips(work, "clip-", clips, frames, clipSize, qp, card.error);
        if (clipFiles.size() < static_cast<std::size_t>(clips)) {
            if (card.error.empty()) card.error = "ffmpeg made " + std::to_string(clipFiles.size()) + " clips, not " +
                                                 std::to_string(clips);
            return card;
        }
        clipFiles.resize(static_cast<std::size_t>(clips));
    } else if (clips > 0) {
        const int frames = static_cast<int>(std::max<std::uintmax_t>(1, piece / frameBytes));
        const auto pieces = media::encodeClips(work, "piece-", 8, frames, clipSize, qp, card.error);
        if (pieces.size() < 8) return card;
        const std::uintmax_t pieceBytes = fs::file_size(pieces.front());
        const std::size_t perClip = static_cast<std::size_t>((clipBytes + pieceBytes / 2) / pieceBytes);
        for (int c = 0; c < clips; ++c) {
            std::vector<fs::path> order;
            for (std::size_t k = 0; k < perClip; ++k) order.push_back(pieces[(k * (2 * c + 1) + c) % pieces.size()]);
            const fs::path out = work / ("joined-" + std::to_string(c) + ".mp4");
            if (!media::joinClips(order, out, "clip " + std::to_string(c + 1), card.error)) return card;
            clipFiles.push_back(out);
        }
        for (const auto& p : pieces) fs::remove(p);
    }
    std::vector<fs::path> stillFiles;
    if (stills > 0) {
        const int made = std::min(stills, distinctStills);
        stillFiles = media::encodeStills(work, "still-", made, stillSize, stillQuality, card.error);
        if (stillFiles.size() < static_cast<std::size_t>(made)) return card;
        for (int i = made; i < stills; ++i) {
            const fs::path copy = work / ("still-copy-" + std::to_string(i) + ".jpg");
            fs::copy_file(stillFiles[static_cast<std::size_t>(i % made)], copy);
            stillFiles.push_back(copy);
        }
    }
    media::placeOnCard(dcim, clipFiles, stillFiles);
    if (stills > 0 && !media::tagStills(dcim, card.error)) return card;
    card.clips = clips;
    card.stills = stills;
    card.bytes = media::treeBytes(dcim);
    return card;
}

}  // namespace ferrow::bench
