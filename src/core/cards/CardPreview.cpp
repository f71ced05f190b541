#include "cards/CardPreview.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "foundation/ASCII.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/PathComponent.hpp"
#include "foundation/ProcessRunner.hpp"
#include "metadata/ToolSearch.hpp"

namespace fs = std::filesystem;

namespace ferrow::CardPreview {

namespace {

bool isVideoSuffix(const std::string& suffix) { return suffix == ".mp4" || suffix == ".mov"; }

bool isFallbackSuffix(const std::string& suffix) {
    return suffix == ".hif" || suffix == ".heif" || suffix == ".jpg" || suffix == ".jpeg" || suffix == ".heic";
}

// ffmpeg reads "name:" at the start of a path as a protocol; "file:" pins it.
std::string fileURL(const std::string& path) { return "file:" + path; }

std::optional<double> videoDuration(const std::string& ffprobe, const std::string& video, double timeout) {
    if (ffprobe.empty()) return std::nullopt;
    const ProcessResult r = ProcessRunner::run(
        ffprobe, {"-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1",
                  fileURL(video)},
        timeout);
    if (!r.ok()) return std::nullopt;
    try {
        return std::stod(r.stdoutText);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

Tools Tools::locate() {
    Tools tools;
    tools.ffmpeg = ToolSearch::forProcess("ffmpeg").find("ffmpeg").value_or("");
    tools.ffprobe = ToolSearch::forProcess("ffprobe").find("ffprobe").value_or("");
    return tools;
}

std::optional<std::string> pickSource(const std::vector<std::string>& dcimList) {
    std::vector<std::string> folders = dcimList;
    std::stable_sort(folders.begin(), folders.end());
    std::optional<std::string> video;
    std::optional<std::string> fallback;
    for (const std::string& folder : folders) {
        for (const WalkedFile& file : FileWalk::sortedByPath(FileWalk::regularFiles(folder))) {
            const std::string name = file.name();
            if (name.empty() || name.front() == '.') continue;
            const std::string suffix = ASCII::lowercased(file.suffix());
            if (suffix == ".dng") return file.path();
            if (!video && isVideoSuffix(suffix)) video = file.path();
            if (!fallback && isFallbackSuffix(suffix)) fallback = file.path();
        }
    }
    if (video) return video;
    return fallback;
}

double previewTime(double duration) {
    if (std::isfinite(duration) && duration > 0 && duration / 2 < previewSeconds) return duration / 2;
    return previewSeconds;
}

std::string clock(double seconds) {
    const long long whole = std::isfinite(seconds) ? static_cast<long long>(seconds) : 0;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld:%02lld", whole / 60, whole % 60);
    return buf;
}

std::optional<Result> make(const std::vector<std::string>& dcimList, const std::string& outputDir,
                           const std::string& name, double timeout, const Tools& tools) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };

    const std::optional<std::string> source = pickSource(dcimList);
    if (!source || tools.ffmpeg.empty()) return std::nullopt;

    std::error_code ec;
    fs::create_directories(outputDir, ec);
    std::string safe = PathComponent::sanitize(name);
    const std::string picture = (fs::path(outputDir) / ("preview-" + safe + ".jpg")).string();
    fs::remove(picture, ec);

    const std::string sourceName = fs::path(*source).filename().string();
    std::string input = *source;
    std::string method = "sips";
    std::string caption = "Preview — " + sourceName;
    std::optional<std::string> frame;

    if (isVideoSuffix(ASCII::lowercased(PyPath::suffix(sourceName)))) {
        frame = (fs::path(outputDir) / ("frame-" + safe + ".png")).string();
        fs::remove(*frame, ec);
        const double t = previewTime(videoDuration(tools.ffprobe, *source, timeout).value_or(0));
        const double left = timeout - elapsed();
        char at[32];
        std::snprintf(at, sizeof at, "%.3f", t);
        const ProcessResult r =
            left > 0 ? ProcessRunner::run(tools.ffmpeg,
                                          {"-nostdin", "-loglevel", "error", "-y", "-ss", at, "-i", fileURL(*source),
                                           "-frames:v", "1", "-vf",
                                           "scale=w=1280:h=1280:force_original_aspect_ratio=decrease", fileURL(*frame)},
                                          left)
                     : ProcessResult{};
        if (!r.ok() || !fs::exists(*frame, ec)) {
            fs::remove(*frame, ec);
            return std::nullopt;
        }
        input = *frame;
        method = "t" + std::to_string(static_cast<long long>(t)) + "s+sips";
        caption = "Preview — " + clock(t) + " into " + sourceName;
    }

    const double left = std::max(1.0, timeout - elapsed());
    const std::string scale = "scale=w=" + std::to_string(maxPixels) + ":h=" + std::to_string(maxPixels) +
                              ":force_original_aspect_ratio=decrease";
    const ProcessResult r = ProcessRunner::run(tools.ffmpeg,
                                               {"-nostdin", "-loglevel", "error", "-y", "-i", fileURL(input),
                                                "-frames:v", "1", "-vf", scale, "-q:v", "5", fileURL(picture)},
                                               left);
    if (frame) fs::remove(*frame, ec);
    if (!r.ok() || !fs::exists(picture, ec)) return std::nullopt;
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return Result{picture, caption, method, static_cast<std::int64_t>(millis)};
}

}  // namespace ferrow::CardPreview
