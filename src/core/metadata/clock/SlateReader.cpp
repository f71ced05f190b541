/*
 * Finds a QR time slate in a clip or picture and works out a device clock's error from it. read
 * chooses by file extension: clips go through readVideo, which tries frames at regular steps, and
 * other files give only their first picture. Both end in slateIn, where decode picks the first QR
 * text that parseISO accepts. The Reading then goes to qrOffset together with the device's own
 * capture time; slateOffset does the same job for a time typed by hand and needs no picture.
 */
#include "metadata/clock/SlateReader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>

#include "foundation/ASCII.hpp"
#include "metadata/clock/ClockCheck.hpp"
#include "metadata/clock/ClockText.hpp"
#include "metadata/clock/VideoFrames.hpp"

namespace ferrow {

namespace {

using ClockText::number;

// Parses the payload a second time, because decode returns only the text and not the instant it
// stood for.
std::optional<SlateReader::Reading> slateIn(const GrayImage& image, double frameOffset, const QRDecoder& decoder) {
    const std::optional<std::string> payload = SlateReader::decode(image, decoder);
    if (!payload) return std::nullopt;
    const std::optional<SlateReader::Instant> at = SlateReader::parseISO(*payload);
    if (!at) return std::nullopt;
    return SlateReader::Reading{*at, frameOffset, *payload};
}

double secondsBetween(SlateReader::Instant a, SlateReader::Instant b) {
    return std::chrono::duration<double>(a - b).count();
}

}  // namespace

namespace SlateReader {

const std::vector<std::string>& videoExtensions() {
    static const std::vector<std::string> extensions = {"mp4", "mov", "m4v", "lrf"};
    return extensions;
}

const QRDecoder& defaultDecoder() {
    static const ZXingQRDecoder decoder;
    return decoder;
}

std::optional<Instant> parseISO(const std::string& t) {
    // yyyy-MM-ddTHH:mm:ss[.f…](Z|±HH:mm)
    if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') || t[13] != ':' ||
        t[16] != ':')
        return std::nullopt;
    const std::string_view v(t);
    for (std::string_view part : {v.substr(0, 4), v.substr(5, 2), v.substr(8, 2), v.substr(11, 2), v.substr(14, 2),
                                  v.substr(17, 2)})
        if (!ClockText::allDigits(part)) return std::nullopt;
    std::size_t i = 19;
    std::chrono::nanoseconds fraction{0};
    if (i < t.size() && t[i] == '.') {
        std::size_t j = i + 1;
        while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
        // A point must be followed by at least one digit.
        if (j == i + 1) return std::nullopt;
        // Pads or cuts the digits to nine, so that they count nanoseconds: ".7" becomes 700000000,
        // and digits after the ninth are dropped.
        std::string nanos = t.substr(i + 1, std::min<std::size_t>(j - i - 1, 9));
        nanos.resize(9, '0');
        fraction = std::chrono::nanoseconds(std::stoll(nanos));
        i = j;
    }
    int offset = 0;
    // Takes all that is left, so text after the zone makes the whole value fail.
    const std::string_view zone = v.substr(i);
    if (zone == "Z" || zone == "z") {
        offset = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' &&
               ClockText::allDigits(zone.substr(1, 2)) && ClockText::allDigits(zone.substr(4, 2)) &&
               number(zone.substr(1, 2)) < 24 && number(zone.substr(4, 2)) < 60) {
        // Local time is ahead of UTC for a plus sign, so the offset is subtracted below:
        // 12:34:56+02:00 becomes 10:34:56 UTC.
        offset = (number(zone.substr(1, 2)) * 3600 + number(zone.substr(4, 2)) * 60) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    using namespace std::chrono;
    const year_month_day ymd{year(number(v.substr(0, 4))), month(static_cast<unsigned>(number(v.substr(5, 2)))),
                             day(static_cast<unsigned>(number(v.substr(8, 2))))};
    const int h = number(v.substr(11, 2)), mi = number(v.substr(14, 2)), s = number(v.substr(17, 2));
    // ok() turns down dates such as 30 February. A leap second written as 60 is refused too.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    const auto at = sys_days(ymd) + hours(h) + minutes(mi) + std::chrono::seconds(s) + fraction -
                    std::chrono::seconds(offset);
    return time_point_cast<Instant::duration>(at);
}

std::optional<std::string> decode(const GrayImage& image, const QRDecoder& decoder) {
    for (const std::string& text : decoder.decode(image))
        if (parseISO(text)) return text;
    return std::nullopt;
}

std::optional<Reading> readVideo(const std::string& file, double maxSeconds, double step, const QRDecoder& decoder) {
    // Written as a negation so that NaN is refused as well; a step of 0 would keep the loop below
    // at the same time.
    if (!(step > 0)) return std::nullopt;
    std::optional<VideoFrames> frames = VideoFrames::open(file);
    if (!frames) return std::nullopt;
    const double duration = frames->duration();
    if (!std::isfinite(duration) || duration <= 0) return std::nullopt;
    const double limit = std::min(maxSeconds, duration);
    if (!(limit > 0)) return std::nullopt;
    // The limit itself is not tried: a limit of 3 s with a step of 1 s looks at 0, 1 and 2.
    for (double t = 0; t < limit; t += step) {
        const std::optional<VideoFrames::Frame> frame = frames->frameAt(t);
        if (!frame) continue;
        // Passes the frame's own time rather than t, since the frame on show at t may have begun
        // earlier, and qrOffset needs the time of the picture itself.
        if (std::optional<Reading> reading = slateIn(frame->image, frame->seconds, decoder)) return reading;
    }
    return std::nullopt;
}

std::optional<Reading> read(const std::string& file, double maxSeconds, double step, const QRDecoder& decoder) {
    std::string extension = std::filesystem::path(file).extension().string();
    // extension() includes the dot, which the list of extensions does not have.
    if (!extension.empty()) extension.erase(0, 1);
    const auto& videos = videoExtensions();
    if (std::find(videos.begin(), videos.end(), ASCII::lowercased(extension)) != videos.end())
        return readVideo(file, maxSeconds, step, decoder);
    std::optional<VideoFrames> picture = VideoFrames::open(file);
    if (!picture) return std::nullopt;
    const std::optional<VideoFrames::Frame> first = picture->frameAt(0);
    if (!first) return std::nullopt;
    // A photo is taken at its capture time, so there is no clip time to add.
    return slateIn(first->image, 0, decoder);
}

}  // namespace SlateReader

namespace ClockCheck {

std::int64_t qrOffset(SlateReader::Instant deviceInstant, const SlateReader::Reading& reading) {
    // Example: the clip is stamped 12:00:10 and the frame at 4 s shows 12:00:09. The device stood
    // at 12:00:14 by then, so the error is 1 + 4 = 5 s ahead.
    return roundHalfAway(secondsBetween(deviceInstant, reading.slateUTC) + reading.frameOffset);
}

std::optional<std::int64_t> slateOffset(SlateReader::Instant deviceInstant, const std::string& slateTime,
                                        const TimeZone& zone) {
    std::vector<double> numbers;
    std::size_t start = 0;
    // Runs one past the end so that the last piece is closed like the others. Both ':' and '.'
    // separate, so "12:34:56.7" gives 12, 34, 56 and 7, of which only the first three are used.
    for (std::size_t i = 0; i <= slateTime.size(); ++i) {
        if (i < slateTime.size() && slateTime[i] != ':' && slateTime[i] != '.') continue;
        const std::string piece = slateTime.substr(start, i - start);
        start = i + 1;
        if (piece.empty()) continue;
        double value = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (error == std::errc() && end == piece.data() + piece.size()) numbers.push_back(value);
    }
    // from_chars also accepts "nan", and the negated comparisons turn it down before the casts to
    // int.
    if (numbers.size() < 3 || !(numbers[0] < 24) || !(numbers[1] < 60) || !(numbers[2] < 60)) return std::nullopt;
    if (numbers[0] < 0 || numbers[1] < 0 || numbers[2] < 0) return std::nullopt;
    // Borrows the date from the device's instant in the zone, as the typed text holds only a time
    // of day.
    TimeZone::Civil civil = zone.civil(deviceInstant);
    civil.hour = static_cast<int>(numbers[0]);
    civil.minute = static_cast<int>(numbers[1]);
    civil.second = static_cast<int>(numbers[2]);
    const std::optional<SlateReader::Instant> typed = zone.instant(civil);
    if (!typed) return std::nullopt;
    const std::chrono::seconds day(86400);
    // Tries the day before, the same day and the day after, because the two clocks may lie on
    // either side of midnight. For a device at 00:00:10 and a typed 23:59:50, the day before is 20
    // s away and wins, giving +20.
    SlateReader::Instant chosen = *typed - day;
    for (SlateReader::Instant candidate : {*typed, *typed + day})
        if (std::fabs(secondsBetween(deviceInstant, candidate)) < std::fabs(secondsBetween(deviceInstant, chosen)))
            chosen = candidate;
    return roundHalfAway(secondsBetween(deviceInstant, chosen));
}

}  // namespace ClockCheck

}  // namespace ferrow
