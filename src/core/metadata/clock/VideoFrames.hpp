#pragma once
// The pictures of a clip (or a still image) through FFmpeg's libraries,
// each with its true presentation time, scaled to fit 1920 × 1920 and made
// grey for QR reading.

#include <memory>
#include <optional>
#include <string>

#include "metadata/clock/GrayImage.hpp"

namespace ferrow {

class VideoFrames {
public:
    struct Frame {
        GrayImage image;
        double seconds = 0;  // presentation time
    };

    // Opens the file's first video stream (a still image counts as one);
    // none when it cannot be opened or decoded.
    static std::optional<VideoFrames> open(const std::string& path);

    VideoFrames(VideoFrames&&) noexcept;
    VideoFrames& operator=(VideoFrames&&) noexcept;
    ~VideoFrames();

    // The file's duration in seconds (NaN when unknown).
    double duration() const;
    // The frame shown at `seconds`: the last one presented at or before it
    // (the first frame for a time before it). Times must not go back
    // between calls. None when no frame can be had.
    std::optional<Frame> frameAt(double seconds);

private:
    struct State;
    explicit VideoFrames(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace ferrow
