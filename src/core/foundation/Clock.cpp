/*
 * Turns instants into text by walking a pattern once from left to right. The producers of a Clock
 * each bind a pattern and a zone to a time source, and every path ends in format(), which splits
 * the instant into calendar fields and milliseconds and then appends field by field. No locale is
 * consulted on the way.
 */
#include "foundation/Clock.hpp"

#include <ctime>

namespace ferrow {

namespace {

constexpr std::string_view kISO = "yyyy-MM-dd'T'HH:mm:ss";
constexpr std::string_view kISOZ = "yyyy-MM-dd'T'HH:mm:ss'Z'";
constexpr std::string_view kStamp = "yyyyMMdd'T'HHmmss'Z'";

// `width` is a minimum: 7 at width 2 gives "07", while 2024 at width 1 stays "2024". The sign is
// not counted in it, so -5 at width 4 gives "-0005".
void appendNumber(std::string& out, long long value, size_t width) {
    if (value < 0) {
        out += '-';
        value = -value;
    }
    std::string digits = std::to_string(value);
    if (digits.size() < width) out.append(width - digits.size(), '0');
    out += digits;
}

bool isPatternLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

Clock::Clock(Producer l, Producer u, Producer s)
    : localISO(std::move(l)), utcISOZ(std::move(u)), utcStamp(std::move(s)) {}

Clock Clock::system() {
    return from([] { return std::chrono::system_clock::now(); });
}

// Each producer holds its own copy of `now` and calls it once per text, so two texts asked for in
// turn may show different instants.
Clock Clock::from(TimeSource now) {
    return Clock([now] { return format(kISO, Zone::local, now()); },
                 [now] { return format(kISOZ, Zone::utc, now()); },
                 [now] { return format(kStamp, Zone::utc, now()); });
}

std::string Clock::fmt(std::string_view pattern, Zone zone) {
    return format(pattern, zone, std::chrono::system_clock::now());
}

std::string Clock::format(std::string_view pattern, Zone zone,
                          std::chrono::system_clock::time_point instant) {
    using namespace std::chrono;
    // Rounds down, not toward zero: 0.25 s before 1970 becomes second -1 with 750 ms. This keeps
    // `millis` within 0 to 999, which the padding of 'S' below relies on.
    const auto secs = floor<seconds>(instant);
    const auto millis = duration_cast<milliseconds>(instant - secs).count();
    const std::time_t t = static_cast<std::time_t>(secs.time_since_epoch().count());
    std::tm tm{};
    // localtime_r need not look at the zone settings again by itself, so tzset runs before it.
    if (zone == Zone::local) {
        ::tzset();
        ::localtime_r(&t, &tm);
    } else {
        ::gmtime_r(&t, &tm);
    }

    std::string out;
    size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c == '\'') {
            // A doubled quote outside a quoted part is one quote character and opens nothing.
            if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                out += '\'';
                i += 2;
                continue;
            }
            size_t end = i + 1;
            while (end < pattern.size()) {
                if (pattern[end] == '\'') {
                    if (end + 1 < pattern.size() && pattern[end + 1] == '\'') {
                        out += '\'';
                        end += 2;
                        continue;
                    }
                    break;
                }
                out += pattern[end++];
            }
            // Goes on after the closing quote. If there was none, the rest of the pattern was
            // taken as literal text and `i` now lies past the end, which ends the loop.
            i = end + 1;
            continue;
        }
        if (!isPatternLetter(c)) {
            out += c;
            ++i;
            continue;
        }
        size_t run = 1;
        while (i + run < pattern.size() && pattern[i + run] == c) ++run;
        switch (c) {
            case 'y':
                // Only a run of exactly two shortens the year: 2024 gives "24" for "yy", but
                // "2024" for "y" and "yyyy".
                if (run == 2)
                    appendNumber(out, (tm.tm_year + 1900) % 100, 2);
                else
                    appendNumber(out, tm.tm_year + 1900LL, run);
                break;
            case 'M': appendNumber(out, tm.tm_mon + 1, run); break;
            case 'd': appendNumber(out, tm.tm_mday, run); break;
            case 'H': appendNumber(out, tm.tm_hour, run); break;
            case 'm': appendNumber(out, tm.tm_min, run); break;
            case 's': appendNumber(out, tm.tm_sec, run); break;
            case 'S': {
                // Fractional seconds, truncated to the count of letters.
                std::string ms = std::to_string(millis);
                // Three digits are needed before letters are counted off: 7 ms is "007", so "S"
                // gives "0" and "SSSS" gives "0070".
                ms.insert(0, 3 - ms.size(), '0');
                for (size_t k = 0; k < run; ++k) out += k < 3 ? ms[k] : '0';
                break;
            }
            default: out.append(run, c); break;
        }
        i += run;
    }
    return out;
}

}  // namespace ferrow
