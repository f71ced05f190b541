/*
 * Makes one small JPEG that shows what is on a card. pickSource chooses a file, make extracts a
 * frame first when that file is a video, and shrink has ffmpeg scale the image to raw pixels that
 * libjpeg then encodes. make measures elapsed time against a single timeout and passes the stop
 * token to each process it starts. Failures give an empty result, not an exception, in the steps
 * that run the tools and decode their output.
 */
#include "cards/CardPreview.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <jpeglib.h>

#include <cctype>
#include <csetjmp>
#include <cstdlib>

#include "foundation/ASCII.hpp"
#include "foundation/FileWalk.hpp"
#include "foundation/PathComponent.hpp"
#include "foundation/ProcessRunner.hpp"
#include "foundation/SafeWrite.hpp"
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

std::optional<double> videoDuration(const std::string& ffprobe, const std::string& video, double timeout,
                                    std::stop_token stop) {
    if (ffprobe.empty()) return std::nullopt;
    ProcessOptions options;
    options.stop = std::move(stop);
    const ProcessResult r = ProcessRunner::run(
        ffprobe, {"-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1",
                  fileURL(video)},
        timeout, options);
    if (!r.ok()) return std::nullopt;
    try {
        // The options make ffprobe print the bare number. stod ignores the line break after it and
        // throws on text such as "N/A", which then counts as an unknown duration.
        return std::stod(r.stdoutText);
    } catch (...) {
        return std::nullopt;
    }
}

// An image as 8-bit RGB triples, row by row.
struct RGBImage {
    int width = 0;
    int height = 0;
    std::string pixels;
};

// A binary PPM ("P6", maximum value 255) as ffmpeg writes it.
std::optional<RGBImage> parsePPM(const std::string& bytes) {
    std::size_t at = 0;
    // Skips white space and reads at most six digits, which bounds width times height times 3
    // below about 3e12, well within a 64-bit size.
    auto token = [&]() -> std::optional<long> {
        while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        long value = 0;
        const std::size_t start = at;
        while (at < bytes.size() && ASCII::isDigit(bytes[at]) && at - start < 6) value = value * 10 + (bytes[at++] - '0');
        if (at == start) return std::nullopt;
        return value;
    };
    if (!bytes.starts_with("P6")) return std::nullopt;
    at = 2;
    // The declarators are evaluated from left to right, so the three calls read width, height and
    // maximum in the order of the header.
    const auto w = token(), h = token(), max = token();
    if (!w || !h || !max || *max != 255 || *w <= 0 || *h <= 0 || at >= bytes.size()) return std::nullopt;
    ++at;  // the single white-space byte before the pixels
    const std::size_t size = static_cast<std::size_t>(*w) * static_cast<std::size_t>(*h) * 3;
    // Rejects an image that was cut short. For the header "P6 4 2 255" and its line break, 4 * 2 *
    // 3 = 24 bytes must follow.
    if (bytes.size() - at < size) return std::nullopt;
    return RGBImage{static_cast<int>(*w), static_cast<int>(*h), bytes.substr(at, size)};
}

struct JPEGFailure {
    // Must stay the first member: onJPEGError receives a pointer to the manager and casts it to
    // the whole struct to reach the jump buffer.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Takes the place of libjpeg's default handler, which ends the process. libjpeg doesn't expect
// this call to return, so it jumps back into encodeJPEG.
[[noreturn]] void onJPEGError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JPEGFailure*>(info->err)->jump, 1);
}

// The image as a baseline JPEG at the given quality (the IJG scale, 1-100).
std::optional<std::string> encodeJPEG(const RGBImage& image, int quality) {
    jpeg_compress_struct info {};
    JPEGFailure failure {};
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = onJPEGError;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Returns 0 when first called and 1 after a jump from onJPEGError. It has to run before the
    // first libjpeg call that can fail, or there would be no place to jump to.
    if (setjmp(failure.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return std::nullopt;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Reads the input colour space, so that must be set already, and installs default tables, so
    // the quality must be set afterwards.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
    while (info.next_scanline < info.image_height) {
        // jpeg_write_scanlines advances next_scanline, which both selects the next row and ends
        // the loop. libjpeg only reads the row, although its type is not const.
        JSAMPROW row = reinterpret_cast<JSAMPROW>(const_cast<char*>(image.pixels.data())) + info.next_scanline * stride;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // buffer and size are final only after jpeg_finish_compress. jpeg_mem_dest allocates the
    // memory with malloc and leaves it to the caller, hence the copy and the free.
    std::string out(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

}  // namespace

// ffmpeg decodes and scales, libjpeg encodes.
bool shrink(const std::string& ffmpeg, const std::string& input, const std::string& picture, int longestSide,
            double timeout, std::stop_token stop) {
    if (ffmpeg.empty()) return false;
    constexpr std::size_t cap = 64u << 20;
    std::string ppm;
    ProcessOptions options;
    options.stop = std::move(stop);
    options.onStdout = [&ppm](std::string_view chunk) {
        // Output beyond 64 MiB is dropped, which bounds memory; parsePPM then finds too few pixels
        // and the shrink fails. A square of 4700 pixels a side still fits.
        if (ppm.size() < cap) ppm.append(chunk.substr(0, cap - ppm.size()));
    };
    // Fits the picture into a square and keeps its proportions: with a side of 1280, 4000 by 3000
    // becomes 1280 by 960.
    const std::string scale = "scale=w=" + std::to_string(longestSide) + ":h=" + std::to_string(longestSide) +
                              ":force_original_aspect_ratio=decrease";
    const ProcessResult r = ProcessRunner::run(ffmpeg,
                                               {"-nostdin", "-loglevel", "error", "-i", fileURL(input), "-frames:v",
                                                "1", "-vf", scale, "-pix_fmt", "rgb24", "-f", "image2pipe", "-c:v",
                                                "ppm", "pipe:1"},
                                               timeout, options);
    if (!r.ok()) return false;
    const std::optional<RGBImage> image = parsePPM(ppm);
    if (!image) return false;
    const std::optional<std::string> jpeg = encodeJPEG(*image, jpegQuality);
    return jpeg && SafeWrite::atomic(*jpeg, picture, SafeWrite::Access::ownerOnly);
}

Tools Tools::locate() {
    Tools tools;
    // An empty path stands for a tool that was not found. Without ffmpeg there is no preview;
    // without ffprobe only the duration is unknown.
    tools.ffmpeg = ToolSearch::forProcess("ffmpeg").find("ffmpeg").value_or("");
    tools.ffprobe = ToolSearch::forProcess("ffprobe").find("ffprobe").value_or("");
    return tools;
}

std::optional<std::string> pickSource(const std::vector<std::string>& dcimList) {
    std::vector<std::string> folders = dcimList;
    // Sorting a copy makes the choice independent of the order in which the folders were listed.
    std::stable_sort(folders.begin(), folders.end());
    std::optional<std::string> video;
    std::optional<std::string> fallback;
    for (const std::string& folder : folders) {
        for (const WalkedFile& file : FileWalk::sortedByPath(FileWalk::regularFiles(folder))) {
            const std::string name = file.name();
            if (name.empty() || name.front() == '.') continue;
            const std::string suffix = ASCII::lowercased(file.suffix());
            // The first .dng ends the search at once and beats a video or still met earlier. The
            // other two are only remembered, so without a .dng the whole list is walked and the
            // first video wins over the first still.
            if (suffix == ".dng") return file.path();
            if (!video && isVideoSuffix(suffix)) video = file.path();
            if (!fallback && isFallbackSuffix(suffix)) fallback = file.path();
        }
    }
    if (video) return video;
    return fallback;
}

double previewTime(double duration) {
    // Clips shorter than twice previewSeconds use their middle, so the chosen moment lies inside
    // the clip. A duration of 0, which make passes when it is unknown, gives previewSeconds.
    if (std::isfinite(duration) && duration > 0 && duration / 2 < previewSeconds) return duration / 2;
    return previewSeconds;
}

std::string clock(double seconds) {
    // The fraction is cut off, not rounded: 75.9 seconds reads "1:15". A value that is not finite
    // reads "0:00".
    const long long whole = std::isfinite(seconds) ? static_cast<long long>(seconds) : 0;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld:%02lld", whole / 60, whole % 60);
    return buf;
}

std::optional<Picture> make(const std::vector<std::string>& dcimList, const std::string& outputDir,
                            const std::string& name, double timeout, const Tools& tools, std::stop_token stop) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };

    const std::optional<std::string> source = pickSource(dcimList);
    if (!source || tools.ffmpeg.empty()) return std::nullopt;

    std::error_code ec;
    fs::create_directories(outputDir, ec);
    std::string safe = PathComponent::sanitize(name);
    const std::string picture = (fs::path(outputDir) / ("preview-" + safe + ".jpg")).string();
    // An older preview of the same name has to go first, or the existence test at the end could
    // accept it as the new one. The frame file is cleared below for the same reason.
    fs::remove(picture, ec);

    const std::string sourceName = fs::path(*source).filename().string();
    std::string input = *source;
    std::string method = "ffmpeg";
    std::string caption = "Preview — " + sourceName;
    std::optional<std::string> frame;

    if (isVideoSuffix(ASCII::lowercased(PyPath::suffix(sourceName)))) {
        frame = (fs::path(outputDir) / ("frame-" + safe + ".png")).string();
        fs::remove(*frame, ec);
        const double t = previewTime(videoDuration(tools.ffprobe, *source, timeout, stop).value_or(0));
        // What the ffprobe call used is taken off the budget. With nothing left ffmpeg is not
        // started, and the missing frame file ends the attempt below.
        const double left = timeout - elapsed();
        char at[32];
        std::snprintf(at, sizeof at, "%.3f", t);
        ProcessOptions options;
        options.stop = stop;
        const ProcessResult r =
            left > 0 ? ProcessRunner::run(tools.ffmpeg,
                                          {"-nostdin", "-loglevel", "error", "-y", "-ss", at, "-i", fileURL(*source),
                                           "-frames:v", "1", "-vf",
                                           "scale=w=1280:h=1280:force_original_aspect_ratio=decrease", fileURL(*frame)},
                                          left, options)
                     : ProcessResult{};
        // ffmpeg can succeed without writing a frame, for instance when the seek lands past the
        // end, so the file itself is checked too.
        if (!r.ok() || !fs::exists(*frame, ec)) {
            fs::remove(*frame, ec);
            return std::nullopt;
        }
        input = *frame;
        // Only whole seconds are recorded: a frame taken at 2.5 gives "t2s+ffmpeg".
        method = "t" + std::to_string(static_cast<long long>(t)) + "s+ffmpeg";
        caption = "Preview — " + clock(t) + " into " + sourceName;
    }

    // The last step gets at least one second even when the budget is spent, so the call as a whole
    // can run somewhat past timeout.
    const bool shrunk = shrink(tools.ffmpeg, input, picture, maxPixels, std::max(1.0, timeout - elapsed()), stop);
    // The frame is only an intermediate file, so it is removed before the result is judged and
    // does not stay behind after a failed shrink.
    if (frame) fs::remove(*frame, ec);
    if (!shrunk || !fs::exists(picture, ec)) return std::nullopt;
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return Picture{picture, caption, method, static_cast<std::int64_t>(millis)};
}

}  // namespace ferrow::CardPreview
