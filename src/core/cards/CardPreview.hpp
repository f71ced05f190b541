#pragma once
// The small picture of what is on a card that its lane shows during the
// grace countdown: one source file picked from the DCIM folders, a frame
// taken from it when it is a video, shrunk to a small JPEG.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace ferrow::CardPreview {

// The latest point, in seconds, a video frame is taken from.
inline constexpr double previewSeconds = 180;
// The longest side of the picture, in pixels.
inline constexpr int maxPixels = 360;
// The picture's JPEG quality (the IJG scale, 1-100).
inline constexpr int jpegQuality = 70;

// The picture made, and how.
struct Picture {
    std::string image;    // "preview-" + card name + ".jpg" in the output folder
    std::string caption;  // shown under the picture
    std::string method;   // "ffmpeg" for a still, "t<seconds>s+ffmpeg" for a video frame
    std::int64_t millis = 0;

    bool operator==(const Picture&) const = default;
};

// The picture tools: ffmpeg takes the frame and scales the picture (libjpeg
// writes it), ffprobe measures a video. Empty paths mean the tool is missing.
struct Tools {
    std::string ffmpeg;
    std::string ffprobe;

    // The tools of this process's search.
    static Tools locate();
};

// The file to show: the first DNG still in path order; else the first
// video; else the first JPEG or HEIF picture. Names beginning with "." never.
std::optional<std::string> pickSource(const std::vector<std::string>& dcimList);

// Half the duration when that is above 0 and below previewSeconds, else
// previewSeconds.
double previewTime(double duration);

// "%d:%02d" of whole minutes and seconds.
std::string clock(double seconds);

// The picture at `input` (a still, or the first frame of a video) shrunk to
// at most `longestSide` pixels on its longest side and written as a JPEG of
// quality jpegQuality at `picture`; false when a step failed, `timeout`
// seconds ran out or `stop` was asked to stop (the tool is ended then).
[[nodiscard]] bool shrink(const std::string& ffmpeg, const std::string& input, const std::string& picture,
                          int longestSide, double timeout, std::stop_token stop = {});

// Makes the picture within `timeout` seconds (the shrinking step gets at
// least 1 s). None when there is nothing to show, a tool is missing or a
// step failed or ran out of time, or `stop` was asked to stop: the running
// tool is ended at once then.
[[nodiscard]] std::optional<Picture> make(const std::vector<std::string>& dcimList, const std::string& outputDir,
                                          const std::string& name, double timeout,
                                          const Tools& tools = Tools::locate(), std::stop_token stop = {});

}  // namespace ferrow::CardPreview
