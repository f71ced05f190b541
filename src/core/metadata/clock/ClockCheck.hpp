#pragma once
// Device clock checks: reads the date tags of a spread-out sample of a card's
// media files, groups them by recording device and judges each device's
// date, time and time zone against this computer's. Stateless: the only
// outside effect is the exiftool command of readSamples().

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/FileWalk.hpp"
#include "foundation/JSONValue.hpp"
#include "foundation/TimeZone.hpp"
#include "foundation/ToolCommand.hpp"

namespace ferrow::ClockCheck {

using Instant = std::chrono::system_clock::time_point;

// The date tags of one media file.
struct Sample {
    std::string file;    // exiftool's "SourceFile"
    std::string device;  // label from make, model and serial
    std::optional<std::string> wallOriginal;     // ExifIFD:DateTimeOriginal
    std::optional<std::string> xmpCreate;        // XMP-xmp:CreateDate
    std::optional<std::string> quickTimeCreate;  // QuickTime:CreateDate (UTC)
    std::optional<std::string> offsetTime;       // ExifIFD:OffsetTimeOriginal, else OffsetTime

    friend bool operator==(const Sample&, const Sample&) = default;
};

// The clock result of one recording device.
// The device of files that name no camera (no make, model or serial).
inline constexpr const char* unnamedDevice = "Unnamed camera";

// Each finding key and the words the pilot reads for it.
inline constexpr std::pair<std::string_view, std::string_view> findingWordTable[] = {
    {"date_future", "dated in the future"},
    {"date_implausible", "capture year implausible (clock reset)"},
    {"outside_shoot_window", "dated outside the shoot window"},
    {"tz_mismatch", "time zone differs from this computer's"},
    {"clocks_disagree", "its own clocks disagree"},
    {"offset_odd", "odd time-zone offset"},
    {"clock_offset", "clock offset measured"},
};

struct Verdict {
    std::string device;
    int files = 0;
    std::vector<std::string> flags;  // finding keys, in the order first found
    std::vector<std::string> notes;
    std::optional<std::int64_t> tzErrorSeconds;
    std::optional<std::int64_t> futureSeconds;
    std::int64_t errorSeconds = 0;

    bool ok() const { return flags.empty(); }
    // "<device>: clock looks right", or the notes and how far off.
    std::string summary() const;
    // The findings as the pilot reads them ("dated in the future", …),
    // joined with ", ": the keys stay in the records.
    std::string findingWords() const;
    // The words of one finding key; an unknown key as it is.
    static std::string findingWords(const std::string& flag);
    // "119 s", "about 91 min", "about 2 h".
    static std::string human(std::int64_t seconds);

    friend bool operator==(const Verdict&, const Verdict&) = default;
};

// A date text read: its wall clock taken as UTC, and the offset it carries.
struct ParsedDate {
    Instant wall;
    std::optional<int> offset;  // seconds east of UTC

    friend bool operator==(const ParsedDate&, const ParsedDate&) = default;
};

struct ShootWindow {
    Instant from;
    Instant to;  // both bounds belong to the window
};

// ".mp4", ".mov", ".dng" … : the suffixes a sample may have (lower-case).
const std::vector<std::string>& sampleExtensions();

// "yyyy:MM:dd HH:mm:ss", optionally fractional seconds, then "Z", "+hh:mm"
// or nothing.
std::optional<ParsedDate> parse(const std::optional<std::string>& text);
// "+hh:mm" / "-hh:mm" to seconds east of UTC.
std::optional<int> parseOffset(const std::optional<std::string>& text);
// The wall time in a camera file name "DJI_yyyyMMddHHmmss…", read as UTC.
std::optional<Instant> djiNameWall(const std::string& path);
// "+05:30", "-03:30", "+00:00".
std::string fmt(std::int64_t seconds);
// "1.0 days", "1.5 h", "6 min".
std::string ago(double seconds);

// Up to `limit` of the eligible files, the first and the last among them and
// the rest spread evenly.
std::vector<WalkedFile> pickSample(const std::vector<WalkedFile>& files, int limit);
// One exiftool command over the files; empty when it fails in any way.
std::vector<Sample> readSamples(const std::vector<WalkedFile>& files, const ToolCommand& exiftool);
// One verdict per device label, in the order the devices first appear.
std::vector<Verdict> evaluate(const std::vector<Sample>& samples, Instant now, const TimeZone& zone,
                              const std::optional<ShootWindow>& shootWindow, double futureSlack);
// The days the pilot typed ("2024-05-01 to 2024-05-03"), widened by a day of
// slack before the first and after the last; none without a date.
std::optional<ShootWindow> parseShootWindow(const std::string& text, const TimeZone& zone);

// When the sample was captured: its QuickTime time as UTC, else its wall
// time less its own offset (or the zone's).
std::optional<Instant> captureInstant(const Sample& sample, const TimeZone& zone);

// The record of one measured or estimated device clock, as filed in the
// registry drop folder.
JSONObject offsetRecord(const std::string& device, std::optional<std::int64_t> offsetSeconds,
                        std::optional<std::int64_t> tzErrorSeconds, const std::vector<std::string>& flags,
                        const std::string& source, const std::string& pilotID, const std::string& host,
                        const std::string& at);
// "2024-05-01T12:34:56Z".
std::string isoNow(Instant at);

// The integer nearest to x, halves away from zero.
long long roundHalfAway(double x);

}  // namespace ferrow::ClockCheck
