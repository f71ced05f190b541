/*
 * Turns date tags into a verdict on each camera's clock. pickSample thins the card's files,
 * readSamples makes Samples of one exiftool reply, and evaluate folds those into one Verdict per
 * device label. A wall-clock text is first parsed as if it were UTC, and its offset from UTC is
 * subtracted afterwards to reach the real instant; a QuickTime date counts as UTC already. Values
 * that cannot be read travel as empty optionals, so a missing tag skips the checks that need it
 * instead of failing the run.
 */
#include "metadata/clock/ClockCheck.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>

#include "foundation/ASCII.hpp"
#include "foundation/Clock.hpp"
#include "metadata/clock/ClockText.hpp"

namespace ferrow::ClockCheck {

namespace {

using std::chrono::seconds;
using ClockText::allDigits;
using ClockText::joined;
using ClockText::number;

// One limit for the whole command, however many files it names.
constexpr double kExifToolTimeout = 60;

// A civil reading in UTC to its instant; none for a reading that is no date.
std::optional<Instant> utcInstant(int y, int mo, int d, int h, int mi, int s) {
    using namespace std::chrono;
    // The callers pass digit-only fields, so no value is negative and only the upper bounds are
    // tested. ok() refuses days such as 30 February; a leap second (:60) is refused as well.
    const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    return time_point_cast<Instant::duration>(sys_days(ymd) + hours(h) + minutes(mi) + std::chrono::seconds(s));
}

// "yyyy:MM:dd HH:mm:ss", exactly.
std::optional<Instant> readExifDate(std::string_view t) {
    // The length is tested first, so that the fixed positions below lie within the text.
    if (t.size() != 19 || t[4] != ':' || t[7] != ':' || t[10] != ' ' || t[13] != ':' || t[16] != ':') return std::nullopt;
    const std::string_view parts[] = {t.substr(0, 4), t.substr(5, 2), t.substr(8, 2), t.substr(11, 2), t.substr(14, 2),
                                      t.substr(17, 2)};
    for (std::string_view p : parts)
        if (!allDigits(p)) return std::nullopt;
    return utcInstant(number(parts[0]), number(parts[1]), number(parts[2]), number(parts[3]), number(parts[4]),
                      number(parts[5]));
}

// Whole seconds from b to a, cut toward zero.
std::int64_t wholeSeconds(Instant a, Instant b) {
    return std::chrono::duration_cast<seconds>(a - b).count();
}

// The last n characters (code points) of a UTF-8 text.
std::string lastCharacters(const std::string& s, std::size_t n) {
    std::size_t i = s.size();
    std::size_t seen = 0;
    while (i > 0 && seen < n) {
        --i;
        // A UTF-8 continuation byte has the form 10xxxxxx and is not counted, so the cut falls on
        // the first byte of a character. A text of fewer than n characters comes back whole.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++seen;
    }
    return s.substr(i);
}

int utcYear(Instant at) {
    using namespace std::chrono;
    // floor, not a cast, puts instants before 1970 on the right day: a cast cuts toward zero and
    // would give the day after.
    const year_month_day ymd{floor<days>(at)};
    return ymd.ok() ? static_cast<int>(ymd.year()) : 0;
}

// Flags and notes are deduplicated apart: a second file with the same finding but another amount
// adds its note and no second flag. The error kept is the largest seen; a finding without an
// amount leaves it alone.
void raise(Verdict& v, const std::string& flag, const std::string& note, std::optional<std::int64_t> error) {
    if (std::find(v.flags.begin(), v.flags.end(), flag) == v.flags.end()) v.flags.push_back(flag);
    if (std::find(v.notes.begin(), v.notes.end(), note) == v.notes.end()) v.notes.push_back(note);
    if (error) v.errorSeconds = std::max(v.errorSeconds, *error);
}

}  // namespace

long long roundHalfAway(double x) { return static_cast<long long>(std::round(x)); }

const std::vector<std::string>& sampleExtensions() {
    // Entries must be lower-case and keep their dot, because pickSample compares them with a
    // lower-cased suffix.
    static const std::vector<std::string> extensions = {".mp4", ".mov", ".dng", ".raf", ".hif", ".heic", ".jpg",
                                                        ".jpeg", ".arw", ".cr3", ".nef", ".insv", ".lrf"};
    return extensions;
}

// Takes the offset off the end first, then reads the first 19 characters, so fractional seconds
// are dropped. "2024:05:01 12:34:56.50+02:00" gives the wall time 12:34:56 and the offset 7200.
std::optional<ParsedDate> parse(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string t = ASCII::trimmed(*text);
    if (t.size() < 19) return std::nullopt;
    std::optional<int> offset;
    if (t.back() == 'Z') {
        t.pop_back();
        offset = 0;
    } else if (t.size() >= 25) {
        if (const std::optional<int> tail = parseOffset(t.substr(t.size() - 6))) {
            offset = tail;
            t.resize(t.size() - 6);
        }
    }
    // The length is tested again because removing a "Z" can leave 18 characters. Year 0 needs its
    // own test, since the calendar type accepts it as a valid year.
    if (t.size() < 19 || t.starts_with("0000")) return std::nullopt;
    const std::optional<Instant> wall = readExifDate(std::string_view(t).substr(0, 19));
    if (!wall) return std::nullopt;
    return ParsedDate{*wall, offset};
}

std::optional<int> parseOffset(const std::optional<std::string>& text) {
    if (!text || text->size() != 6) return std::nullopt;
    const std::string& t = *text;
    if (t[0] != '+' && t[0] != '-') return std::nullopt;
    const std::string_view hours = std::string_view(t).substr(1, 2);
    const std::string_view minutes = std::string_view(t).substr(4, 2);
    if (!allDigits(hours) || !allDigits(minutes)) return std::nullopt;
    // The sign covers hours and minutes together: "-03:30" is -(10800 + 1800) = -12600.
    const int value = number(hours) * 3600 + number(minutes) * 60;
    return t[0] == '-' ? -value : value;
}

std::optional<Instant> djiNameWall(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The prefix and the 14 digits need at least 18 characters. "DJI_20240501123456_0001.MP4"
    // reads as 2024-05-01 12:34:56.
    if (!name.starts_with("DJI_") || name.size() <= 17) return std::nullopt;
    const std::string_view d = std::string_view(name).substr(4, 14);
    if (!allDigits(d)) return std::nullopt;
    return utcInstant(number(d.substr(0, 4)), number(d.substr(4, 2)), number(d.substr(6, 2)), number(d.substr(8, 2)),
                      number(d.substr(10, 2)), number(d.substr(12, 2)));
}

std::string fmt(std::int64_t s) {
    // The sign is taken off before dividing, so that hours and minutes both come from the
    // magnitude: -12600 gives 3 and 30, written "-03:30". Seconds left over are dropped.
    const std::int64_t a = s < 0 ? -s : s;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%02lld:%02lld", s < 0 ? "-" : "+", static_cast<long long>(a / 3600),
                  static_cast<long long>((a % 3600) / 60));
    return buf;
}

std::string ago(double x) {
    char buf[64];
    if (x >= 86400) {
        std::snprintf(buf, sizeof buf, "%.1f days", x / 86400);
    } else if (x >= 3600) {
        std::snprintf(buf, sizeof buf, "%.1f h", x / 3600);
    } else {
        // Minutes are cut, not rounded: 119 seconds read as "1 min", and less than a minute as "0
        // min".
        std::snprintf(buf, sizeof buf, "%lld min", static_cast<long long>(x / 60));
    }
    return buf;
}

std::string Verdict::human(std::int64_t s) {
    // Each larger unit starts at two of it, so the rounded number is at least 2: 7199 is still
    // "about 120 min", 7200 becomes "about 2 h".
    if (s < 120) return std::to_string(s) + " s";
    if (s < 7200) return "about " + std::to_string(roundHalfAway(static_cast<double>(s) / 60)) + " min";
    return "about " + std::to_string(roundHalfAway(static_cast<double>(s) / 3600)) + " h";
}

std::string Verdict::findingWords(const std::string& flag) {
    for (const auto& [key, text] : findingWordTable) {
        if (flag == key) return std::string(text);
    }
    return flag;
}

std::string Verdict::findingWords() const {
    std::vector<std::string> out;
    for (const std::string& flag : flags) out.push_back(findingWords(flag));
    return joined(out, ", ");
}

std::string Verdict::summary() const {
    if (flags.empty()) return device + ": clock looks right";
    // The notes carry the measured amounts, so they win over the general words of the flags.
    std::string line = device + ": " + (notes.empty() ? findingWords() : joined(notes, "; "));
    // Findings raised without an amount leave errorSeconds at 0, and the line then ends without
    // "off by".
    if (errorSeconds >= 1) line += " (off by " + human(errorSeconds) + ")";
    return line;
}

std::vector<WalkedFile> pickSample(const std::vector<WalkedFile>& files, int limit) {
    std::vector<WalkedFile> kept;
    const auto& extensions = sampleExtensions();
    for (const WalkedFile& file : files) {
        const std::string suffix = ASCII::lowercased(file.suffix());
        if (std::find(extensions.begin(), extensions.end(), suffix) != extensions.end()) kept.push_back(file);
    }
    // The sign test guards the cast, which would turn a negative limit into a huge one. An empty
    // list with a limit of 0 or more also returns here, so front() below has a file to give.
    if (limit >= 0 && static_cast<std::size_t>(limit) >= kept.size()) return kept;
    if (limit <= 0) return {};
    // One file of several: the first (the even spread needs two ends).
    if (limit == 1) return {kept.front()};
    const std::size_t n = kept.size();
    std::vector<WalkedFile> picked;
    // Integer division spreads the indexes from 0 to n - 1: 11 files with a limit of 4 give 0, 3,
    // 6 and 10. The limit is below n here, so the step is above 1 and no file is picked twice.
    for (std::size_t i = 0; i < static_cast<std::size_t>(limit); ++i)
        picked.push_back(kept[i * (n - 1) / static_cast<std::size_t>(limit - 1)]);
    return picked;
}

std::vector<Sample> readSamples(const std::vector<WalkedFile>& files, const ToolCommand& exiftool) {
    if (files.empty() || !exiftool) return {};
    // -G1 puts the group before each tag name in the JSON keys ("ExifIFD:DateTimeOriginal"). The
    // lookups below rely on those prefixes, so the option and the key names must change together.
    static const std::vector<std::string> kArgs = {"-j", "-G1", "-DateTimeOriginal", "-CreateDate",
                                                   "-OffsetTimeOriginal", "-OffsetTime", "-Make", "-Model",
                                                   "-SerialNumber", "-BodySerialNumber"};
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const WalkedFile& file : files) paths.push_back(file.path());
    const ProcessResult result = exiftool(kArgs, paths, kExifToolTimeout);
    const std::optional<JSONValue> parsed = JSONValue::parse(result.stdoutText);
    const JSONArray* array = parsed ? parsed->arrayValue() : nullptr;
    if (!array) return {};
    // One entry that is no object discards the whole reply. The loop below depends on this when it
    // dereferences objectValue() without a test.
    for (const JSONValue& item : *array)
        if (!item.isObject()) return {};

    std::vector<Sample> samples;
    for (const JSONValue& item : *array) {
        const JSONObject& object = *item.objectValue();
        const std::optional<std::string> source = object.getString("SourceFile");
        if (!source) continue;
        std::vector<std::string> keys = object.keys();
        // Sorting makes the pick among several groups independent of the order in which the keys
        // arrive.
        std::sort(keys.begin(), keys.end());
        // The first key in sorted order wins, not the first suffix of the list. The colon in a
        // suffix makes it match the whole tag name, so ":SerialNumber" does not match
        // "ExifIFD:BodySerialNumber". Empty values are passed over.
        const auto pick = [&](std::initializer_list<std::string_view> suffixes) -> std::optional<std::string> {
            for (const std::string& key : keys) {
                const bool matches = std::any_of(suffixes.begin(), suffixes.end(),
                                                 [&](std::string_view s) { return key.ends_with(s); });
                if (!matches) continue;
                const std::optional<std::string> value = object.getString(key);
                if (value && !value->empty()) return value;
            }
            return std::nullopt;
        };
        const std::optional<std::string> make = pick({":Make"});
        const std::string model = pick({":Model"}).value_or("");
        const std::optional<std::string> serial = pick({":SerialNumber", ":BodySerialNumber"});

        std::string label;
        // evaluate groups by this label, so changing its form changes which files are judged
        // together. Make "Acme", model "X1" and serial "12345678" give "Acme X1 #345678"; the make
        // "DJI" is left out. A make beginning with "FUJI" gets no serial, so its bodies of one
        // model share a label.
        if (make && *make != "DJI" && !make->empty()) label = *make;
        if (!model.empty()) label += (label.empty() ? "" : " ") + model;
        if (label.empty()) label = unnamedDevice;  // the files name no camera
        if (serial && !ASCII::uppercased(make.value_or("")).starts_with("FUJI"))
            label += " #" + lastCharacters(*serial, 6);

        Sample sample;
        sample.file = *source;
        sample.device = label;
        sample.wallOriginal = object.getString("ExifIFD:DateTimeOriginal");
        sample.xmpCreate = object.getString("XMP-xmp:CreateDate");
        sample.quickTimeCreate = object.getString("QuickTime:CreateDate");
        // The presence of the first key decides, not its value: OffsetTime is consulted only when
        // OffsetTimeOriginal is absent.
        sample.offsetTime = object.contains("ExifIFD:OffsetTimeOriginal") ? object.getString("ExifIFD:OffsetTimeOriginal")
                                                                          : object.getString("ExifIFD:OffsetTime");
        samples.push_back(std::move(sample));
    }
    return samples;
}

std::optional<Instant> captureInstant(const Sample& sample, const TimeZone& zone) {
    // A readable QuickTime date settles the matter, and the other tags are not looked at.
    if (const std::optional<ParsedDate> quickTime = parse(sample.quickTimeCreate)) return quickTime->wall;
    const std::optional<ParsedDate> wall = parse(sample.wallOriginal);
    if (!wall) return std::nullopt;
    // The offset is sought in the offset tag, then in the XMP date, then in the zone. evaluate
    // follows the same order, and the two must stay in step to agree on an instant.
    std::optional<int> offset = parseOffset(sample.offsetTime);
    if (!offset) {
        if (const std::optional<ParsedDate> xmp = parse(sample.xmpCreate)) offset = xmp->offset;
    }
    if (!offset) offset = zone.offsetSeconds(wall->wall);
    // East of UTC is positive, hence the subtraction: 12:00:00 at +02:00 is 10:00:00 UTC.
    return wall->wall - seconds(*offset);
}

std::vector<Verdict> evaluate(const std::vector<Sample>& samples, Instant now, const TimeZone& zone,
                              const std::optional<ShootWindow>& shootWindow, double futureSlack) {
    std::vector<Verdict> verdicts;
    for (const Sample& sample : samples) {
        auto found = std::find_if(verdicts.begin(), verdicts.end(),
                                  [&](const Verdict& v) { return v.device == sample.device; });
        if (found == verdicts.end()) {
            Verdict fresh;
            fresh.device = sample.device;
            verdicts.push_back(std::move(fresh));
            // push_back may move the elements, so the iterator is taken anew. Nothing is added for
            // the rest of this round, which keeps the reference v valid.
            found = verdicts.end() - 1;
        }
        Verdict& v = *found;
        // Counted before the dates are looked at: a file without a usable date adds to the count
        // but raises no finding.
        ++v.files;

        const std::optional<ParsedDate> quickTime = parse(sample.quickTimeCreate);
        const std::optional<ParsedDate> wall = parse(sample.wallOriginal);
        const std::optional<ParsedDate> xmp = parse(sample.xmpCreate);
        std::optional<int> explicitOffset = parseOffset(sample.offsetTime);
        if (!explicitOffset && xmp) explicitOffset = xmp->offset;

        std::optional<Instant> capture;
        if (quickTime) {
            capture = quickTime->wall;
        } else if (wall) {
            capture = wall->wall - seconds(explicitOffset ? *explicitOffset : zone.offsetSeconds(wall->wall));
        }
        if (!capture) continue;
        // Asked for the moment of capture, not for now, so that summer time is that of the day of
        // the recording.
        const std::int64_t macOffset = zone.offsetSeconds(*capture);

        // Stays empty when neither an offset nor a file name with a QuickTime date tells the
        // device's zone; the zone checks are then skipped.
        std::optional<std::int64_t> deviceOffset;
        if (explicitOffset) {
            deviceOffset = *explicitOffset;
        } else if (quickTime) {
            if (const std::optional<Instant> nameWall = djiNameWall(sample.file)) {
                // The name holds local time and the tag UTC, so their difference is the device's
                // offset. Up to 5 seconds from a quarter hour are taken as delay between the two:
                // 14:00:03 against 12:00:00 gives 7203, used as 7200. With 14:01:00 the 7260 stays
                // as it is and counts as odd below.
                const std::int64_t raw = wholeSeconds(*nameWall, quickTime->wall);
                const std::int64_t q = 900 * roundHalfAway(static_cast<double>(raw) / 900);
                deviceOffset = std::llabs(raw - q) <= 5 ? q : raw;
            }
        }
        if (deviceOffset) {
            const std::int64_t device = *deviceOffset;
            // An odd offset is reported by its distance from the nearest quarter hour and is not
            // compared with the computer's zone as well: 7260 gives an error of 60.
            if (device % 900 != 0) {
                const std::int64_t nearest = 900 * roundHalfAway(static_cast<double>(device) / 900);
                raise(v, "offset_odd",
                      "device clock offset " + std::to_string(device / 60) +
                          " min is not a multiple of 15 min (drifted or hand-set)",
                      std::llabs(device - nearest));
            } else if (device != macOffset) {
                // Signed, positive when the device is set east of this computer: +02:00 against
                // +01:00 gives 3600. A later mismatching file overwrites it, whereas errorSeconds
                // keeps the largest distance.
                v.tzErrorSeconds = device - macOffset;
                raise(v, "tz_mismatch", "device is set to UTC" + fmt(device) + " but this computer is UTC" + fmt(macOffset),
                      std::llabs(device - macOffset));
            }
        }

        if (quickTime && wall) {
            const std::int64_t offset = explicitOffset ? *explicitOffset : macOffset;
            // Both times are brought to UTC before they are compared. A wall time of 14:05:00 at
            // +02:00 is 12:05:00, which against a QuickTime time of 12:00:00 gives 300 and is
            // raised; up to 120 seconds either way pass.
            const std::int64_t d = wholeSeconds(wall->wall - seconds(offset), quickTime->wall);
            if (std::llabs(d) >= 121)
                raise(v, "clocks_disagree", "the device's own clocks differ by " + std::to_string(d) + " s",
                      std::llabs(d));
        }

        const double ahead = std::chrono::duration<double>(*capture - now).count();
        // futureSlack is in seconds and tolerates a clock slightly ahead; a date ahead by exactly
        // that much still passes.
        if (ahead > futureSlack) {
            const auto whole = static_cast<std::int64_t>(ahead);
            v.futureSeconds = std::max(v.futureSeconds.value_or(0), whole);
            raise(v, "date_future", "a file is dated " + ago(ahead) + " in the future", whole);
        }

        const int year = utcYear(*capture);
        // The bound is a fixed year, counted in UTC: the last second of 2022 is raised, the first
        // of 2023 is not. A year says nothing exact about the size of the error, so no amount is
        // passed.
        if (year <= 2022)
            raise(v, "date_implausible", "capture year " + std::to_string(year) + " \u2014 the clock was reset",
                  std::nullopt);

        if (shootWindow && (*capture < shootWindow->from || *capture > shootWindow->to))
            raise(v, "outside_shoot_window", "dated outside the shoot window you entered", std::nullopt);
    }
    return verdicts;
}

std::optional<ShootWindow> parseShootWindow(const std::string& text, const TimeZone& zone) {
    static const std::regex pattern("[0-9]{4}-[0-9]{2}-[0-9]{2}");
    std::optional<Instant> earliest, latest;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
        const std::string d = it->str();
        TimeZone::Civil day;
        day.year = number(d.substr(0, 4));
        day.month = number(d.substr(5, 2));
        day.day = number(d.substr(8, 2));
        const std::optional<Instant> midnight = zone.instant(day);
        if (!midnight) continue;
        // The dates may be typed in any order, and a single one serves as both ends.
        if (!earliest || *midnight < *earliest) earliest = midnight;
        if (!latest || *midnight > *latest) latest = midnight;
    }
    if (!earliest) return std::nullopt;
    // Each instant is the start of its day, so the end needs two days: the last day itself and one
    // of slack. "2024-05-01 to 2024-05-03" runs from the start of 30 April to the end of 4 May.
    return ShootWindow{*earliest - seconds(86400), *latest + seconds(172800)};
}

JSONObject offsetRecord(const std::string& device, std::optional<std::int64_t> offsetSeconds,
                        std::optional<std::int64_t> tzErrorSeconds, const std::vector<std::string>& flags,
                        const std::string& source, const std::string& pilotID, const std::string& host,
                        const std::string& at) {
    JSONObject record;
    record.set("kind", "device_clock");
    record.set("device", device);
    record.set("pilot", pilotID);
    record.set("host", host);
    record.set("source", source);
    record.set("measured_at", at);
    JSONArray flagValues;
    for (const std::string& flag : flags) flagValues.push_back(flag);
    record.set("flags", std::move(flagValues));
    // An unknown amount leaves its key out, so that a reader can tell "not measured" from a
    // measured 0.
    if (offsetSeconds) record.set("offset_s", *offsetSeconds);
    if (tzErrorSeconds) record.set("tz_error_s", *tzErrorSeconds);
    return record;
}

// The "Z" is plain text added to the result; it is true only because the format call uses the UTC
// zone.
std::string isoNow(Instant at) { return Clock::format("yyyy-MM-dd'T'HH:mm:ss", Clock::Zone::utc, at) + "Z"; }

}  // namespace ferrow::ClockCheck
