#pragma once
// The technical facts of one video as ffprobe reports them, mostly in the
// text form in which they are written as XMP technical tags.

#include <string>

namespace ferrow {

struct VideoMeta {
    std::string containerFormat;
    std::string durationStr;
    std::string videoCodec;
    std::string frameSize;
    std::string frameRate;
    std::string videoBitRate;
    std::string colorSpace;
    std::string pixelFormat;
    double averageFPS = 0;
    double nominalFPS = 0;
    std::string audioCodec;
    std::string audioSampleRate;
    std::string audioChannels;
    std::string audioBitRate;
    std::string audioSampleType;

    bool operator==(const VideoMeta&) const = default;
};

}  // namespace ferrow
