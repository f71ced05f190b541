#pragma once
// The time slate's texts and its QR code: the instant in UTC cut to a tenth
// of a second, the clock, date and UTC lines, and the network time line.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "foundation/TimeZone.hpp"
#include "metadata/clock/GrayImage.hpp"

namespace ferrow::TimeSlateText {

using Instant = std::chrono::system_clock::time_point;

// "2026-06-12T14:30:00.900Z": the instant taken down to its tenth.
[[nodiscard]] std::string payload(Instant at);
// "HH:mm:ss" in UTC.
[[nodiscard]] std::string utc(Instant at);
// "UTC 07:17:33   ·   CET (UTC+01:00)"; without an abbreviation the
// separator runs straight into " (UTC".
[[nodiscard]] std::string utcLine(Instant at, const std::string& zoneAbbreviation, int zoneOffsetSeconds);
// The same for this computer's zone.
[[nodiscard]] std::string utcLine(Instant at);
// The current zone's abbreviation at the present moment ("CET"); empty when
// the zone has none (a bare "+04" counts as none).
[[nodiscard]] std::string zoneAbbreviation();

// "HH:mm:ss.SS" and "EEEE, yyyy-MM-dd" in the zone.
[[nodiscard]] std::string clock(Instant at, const TimeZone& zone);
[[nodiscard]] std::string date(Instant at, const TimeZone& zone);

struct NetworkLine {
    std::string text;
    bool red = false;  // more than 2 s off
};
// "This computer's clock differs from network time by +0.12 s."; none without a value.
[[nodiscard]] std::optional<NetworkLine> networkLine(std::optional<double> offsetSeconds);

// The QR code (error correction M) of a text as modules, dark true, row by
// row; empty when the text cannot be encoded.
struct QRModules {
    int size = 0;
    std::vector<bool> dark;
};
[[nodiscard]] QRModules qr(const std::string& text);
// The modules drawn `scale` pixels each on white, with a quiet zone of
// `margin` modules (black 0, white 255).
[[nodiscard]] GrayImage qrImage(const QRModules& modules, int scale, int margin);

}  // namespace ferrow::TimeSlateText
