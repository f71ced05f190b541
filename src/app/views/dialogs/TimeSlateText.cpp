/*
 * Turns an instant into the slate's texts and a text into QR pixels. The instant is first reduced
 * to integer milliseconds, and cutting down rather than rounding keeps a text from showing a time
 * that has not come yet. For the code, qr encodes the text into modules and qrImage enlarges those
 * into a grey image; an empty result of the first passes through the second as an empty image.
 */
#include "app/views/dialogs/TimeSlateText.hpp"

#include <qrencode.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "metadata/clock/ClockCheck.hpp"

namespace ferrow::TimeSlateText {

namespace {

std::tm utcTM(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    return tm;
}

// Whole seconds and the milliseconds within the second, rounded down.
std::pair<std::time_t, long long> split(Instant at) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(at.time_since_epoch()).count();
    // The remainder is lifted into 0 to 999 because % keeps the sign in C++. For -1 ms it gives
    // 999, and the second below becomes (-1 - 999) / 1000 = -1, so times before 1970 work too.
    const long long within = ((ms % 1000) + 1000) % 1000;
    return {static_cast<std::time_t>((ms - within) / 1000), within};
}

const char* const weekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

}  // namespace

std::string payload(Instant at) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(at.time_since_epoch()).count();
    // Down to the tenth, towards minus infinity.
    const long long tenths = ms >= 0 ? ms / 100 : -((-ms + 99) / 100);
    // For 950 ms the tenths are 9 and the cut is 900; for -1 ms they are -1 and the cut is -100,
    // which reads as 23:59:59.900 of the day before.
    const long long cut = tenths * 100;
    const long long within = ((cut % 1000) + 1000) % 1000;
    const std::tm tm = utcTM(static_cast<std::time_t>((cut - within) / 1000));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, within);
    return buf;
}

std::string utc(Instant at) {
    const std::tm tm = utcTM(split(at).first);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string utcLine(Instant at, const std::string& abbreviation, int offsetSeconds) {
    return "UTC " + utc(at) + "   \u00b7   " + abbreviation + " (UTC" + ClockCheck::fmt(offsetSeconds) + ")";
}

std::string zoneAbbreviation() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    const std::string name = tm.tm_zone ? tm.tm_zone : "";
    // A numeric name would only repeat the offset that utcLine prints after it.
    if (name.empty() || name[0] == '+' || name[0] == '-') return {};
    return name;
}

std::string utcLine(Instant at) {
    return utcLine(at, zoneAbbreviation(), TimeZone::current().offsetSeconds(at));
}

std::string clock(Instant at, const TimeZone& zone) {
    const auto [seconds, within] = split(at);
    const auto c = zone.civil(std::chrono::system_clock::from_time_t(seconds));
    char buf[32];
    // Integer division cuts to hundredths, so 987 ms shows as .98 and never rolls over to .100.
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%02lld", c.hour, c.minute, c.second, within / 10);
    return buf;
}

std::string date(Instant at, const TimeZone& zone) {
    const auto c = zone.civil(at);
    // The weekday of the civil date (Sakamoto's rule).
    static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    int y = c.year;
    // January and February count with the year before, which puts the leap day at the end of the
    // counted year.
    if (c.month < 3) y -= 1;
    // For 2026-06-12 the sum is 2026 + 506 - 20 + 5 + 3 + 12 = 2532, and 2532 % 7 is 5, Friday in
    // a table that starts with Sunday.
    const int w = (y + y / 4 - y / 100 + y / 400 + t[c.month - 1] + c.day) % 7;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %04d-%02d-%02d", weekdays[w], c.year, c.month, c.day);
    return buf;
}

std::optional<NetworkLine> networkLine(std::optional<double> offset) {
    if (!offset) return std::nullopt;
    char buf[96];
    std::snprintf(buf, sizeof buf, "This computer's clock differs from network time by %+.2f s.", *offset);
    // The sign does not matter here, and an offset of exactly 2 s is not yet red.
    return NetworkLine{buf, std::fabs(*offset) > 2.0};
}

QRModules qr(const std::string& text) {
    // Version 0 lets the library pick the smallest symbol that holds the text. The returned code
    // is ours and must go back through QRcode_free.
    QRcode* code = QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M);
    if (!code) return {};
    QRModules out;
    out.size = code->width;
    out.dark.reserve(static_cast<std::size_t>(code->width) * code->width);
    // The lowest bit of a module's byte is its colour; the other bits describe its role in the
    // symbol and must be masked out.
    for (int i = 0; i < code->width * code->width; ++i) out.dark.push_back((code->data[i] & 1) != 0);
    QRcode_free(code);
    return out;
}

GrayImage qrImage(const QRModules& modules, int scale, int margin) {
    GrayImage image;
    if (modules.size <= 0 || scale <= 0) return image;
    // The margin counts on both sides: 25 modules with a margin of 4 at scale 8 give (25 + 8) * 8
    // = 264 pixels.
    const int side = (modules.size + 2 * margin) * scale;
    image.width = image.height = side;
    // Starting all white settles the quiet zone and the light modules, so the loops need to paint
    // just the dark ones.
    image.pixels.assign(static_cast<std::size_t>(side) * side, 255);
    for (int my = 0; my < modules.size; ++my)
        for (int mx = 0; mx < modules.size; ++mx) {
            if (!modules.dark[static_cast<std::size_t>(my) * modules.size + mx]) continue;
            for (int y = 0; y < scale; ++y)
                for (int x = 0; x < scale; ++x)
                    image.pixels[static_cast<std::size_t>((my + margin) * scale + y) * side + (mx + margin) * scale + x] =
                        0;
        }
    return image;
}

}  // namespace ferrow::TimeSlateText
