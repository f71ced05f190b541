#pragma once
// Reads a time slate: a screen showing the true UTC time as a QR code,
// filmed or photographed by a device, and turns it (or a time the pilot
// typed off a slate) into the device clock's error. Keeps no state; video
// reading blocks its caller while frames are decoded.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "metadata/clock/GrayImage.hpp"
#include "metadata/clock/QRDecoder.hpp"
#include "foundation/TimeZone.hpp"

namespace ferrow {

namespace SlateReader {

using Instant = std::chrono::system_clock::time_point;

struct Reading {
    Instant slateUTC;          // the time the slate showed
    double frameOffset = 0;    // where in the clip the slate frame lies (its presentation time); 0 for a photo
    std::string payload;       // the QR code's text

    friend bool operator==(const Reading&, const Reading&) = default;
};

// "mp4", "mov", "m4v", "lrf": read as clips; everything else as a picture.
const std::vector<std::string>& videoExtensions();

// The zxing-cpp decoder.
const QRDecoder& defaultDecoder();

// A clip by its extension, else the file's first picture.
std::optional<Reading> read(const std::string& file, double maxSeconds, double step,
                            const QRDecoder& decoder = defaultDecoder());
// The frames at 0, step, 2 × step … below the smaller of maxSeconds and the
// clip's length; the first slate found wins. `step` must be above 0.
std::optional<Reading> readVideo(const std::string& file, double maxSeconds, double step,
                                 const QRDecoder& decoder = defaultDecoder());
// The first QR text in the picture that reads as a slate time.
std::optional<std::string> decode(const GrayImage& image, const QRDecoder& decoder = defaultDecoder());
// An internet date-time, "2024-05-01T12:34:56.700Z" or "2024-05-01T12:34:56+02:00".
std::optional<Instant> parseISO(const std::string& text);

}  // namespace SlateReader

namespace ClockCheck {

// The device's error against a slate reading, in whole seconds (positive:
// the device runs ahead). The capture instant stamps the clip's start.
std::int64_t qrOffset(SlateReader::Instant deviceInstant, const SlateReader::Reading& reading);
// The device's error against a time typed off a slate ("12:34:56"), on the
// day of the device instant in `zone` or the day either side, whichever is
// nearest; none for a text that is no time of day.
std::optional<std::int64_t> slateOffset(SlateReader::Instant deviceInstant, const std::string& slateTime,
                                        const TimeZone& zone);

}  // namespace ClockCheck

}  // namespace ferrow
