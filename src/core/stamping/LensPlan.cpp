/*
 * Turns a still's focal length into a lens, date texts and clip names into wall seconds, and the
 * stills around a clip into a verdict on its lens. The functions keep no state. Both time readers
 * end in wall(), so their results can be subtracted from each other, and infer() works on such
 * differences. A time that cannot be read gives an empty optional, and stills that disagree give
 * Unknown.
 */
#include "stamping/LensPlan.hpp"

#include <chrono>
#include <cmath>

#include "foundation/ASCII.hpp"

namespace ferrow {

namespace Lens {

std::string camera(LensIdentity lens) { return lens == LensIdentity::tele ? "Tele (3x)" : "Wide"; }

std::string adapter(LensIdentity lens) {
    return lens == LensIdentity::wideWithAdapter ? "DJI wide-angle adapter" : "none";
}

std::string focalText(LensIdentity lens) {
    switch (lens) {
        case LensIdentity::wide: return "8.7 mm";
        case LensIdentity::tele: return "19.4 mm";
        case LensIdentity::wideWithAdapter: break;
    }
    // The adapter's case breaks out to here. Without a default label, a compiler can still warn of
    // an enumerator the switch leaves out.
    return "6.5 mm";
}

bool isAir3S(std::string_view model) {
    const std::string m = ASCII::lowercased(model);
    return m.find("fc9113") != std::string::npos || m.find("air3s") != std::string::npos ||
           m.find("air 3s") != std::string::npos;
}

// The three ranges (8.4 to 9.0, 19.1 to 19.7 and 6.2 to 6.8) do not overlap, so the order of the
// tests does not matter. A focal length of 0 matches none.
std::optional<LensIdentity> classify(std::string_view model, double focalMM) {
    if (!isAir3S(model)) return std::nullopt;
    if (std::fabs(focalMM - 8.7) <= 0.3) return LensIdentity::wide;
    if (std::fabs(focalMM - 19.4) <= 0.3) return LensIdentity::tele;
    if (std::fabs(focalMM - 6.5) <= 0.3) return LensIdentity::wideWithAdapter;
    return std::nullopt;
}

}  // namespace Lens

namespace LensPlan {

namespace {

bool digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return false;
    for (std::size_t i = at; i < at + count; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

int number(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

// A day the calendar lacks, such as 30 February, gives nothing. Second 60 is let through for leap
// seconds and equals the next minute's second 0. 1970-01-02 00:01:00 gives 86400 + 60 = 86460.
std::optional<double> wall(int year, int month, int day, int hour, int minute, int second) {
    using namespace std::chrono;
    const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                              std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    const sys_days days{date};
    return static_cast<double>(days.time_since_epoch().count()) * 86400.0 + hour * 3600.0 + minute * 60.0 + second;
}

}  // namespace

std::optional<double> wallSeconds(std::string_view text) {
    for (std::size_t i = 0; i + 19 <= text.size(); ++i) {
        if (digits(text, i, 4) && text[i + 4] == ':' && digits(text, i + 5, 2) && text[i + 7] == ':' &&
            digits(text, i + 8, 2) && text[i + 10] == ' ' && digits(text, i + 11, 2) && text[i + 13] == ':' &&
            digits(text, i + 14, 2) && text[i + 16] == ':' && digits(text, i + 17, 2)) {
            // The first text of the right shape decides: if its date is not valid, the search does
            // not go on.
            return wall(number(text, i, 4), number(text, i + 5, 2), number(text, i + 8, 2), number(text, i + 11, 2),
                        number(text, i + 14, 2), number(text, i + 17, 2));
        }
    }
    return std::nullopt;
}

std::optional<double> wallSecondsFromName(std::string_view name) {
    for (std::size_t at = name.find("DJI_"); at != std::string_view::npos; at = name.find("DJI_", at + 1)) {
        const std::size_t d = at + 4;
        // The size test comes before the underscore is read, as the name may end right after the
        // digits.
        if (digits(name, d, 14) && d + 14 < name.size() && name[d + 14] == '_') {
            return wall(number(name, d, 4), number(name, d + 4, 2), number(name, d + 6, 2), number(name, d + 8, 2),
                        number(name, d + 10, 2), number(name, d + 12, 2));
        }
    }
    return std::nullopt;
}

VideoVerdict infer(double v, const std::vector<LensStill>& stills) {
    const LensStill* pano = nullptr;
    for (const LensStill& s : stills) {
        const double before = v - s.wall;
        // Only panoramas at or before the clip's start count, the latest winning; of two at the
        // same second the first in the list stays.
        if (s.isPano && before >= 0 && before <= panoWindow && (!pano || before < v - pano->wall)) pano = &s;
    }
    if (pano) return NoAdapter{pano->name, static_cast<long long>(v - pano->wall)};

    const LensStill* witness = nullptr;
    std::vector<const LensStill*> near;
    for (const LensStill& s : stills) {
        if (s.isPano || !s.lens || std::fabs(s.wall - v) > stillWindow) continue;
        near.push_back(&s);
        if (!witness || std::fabs(s.wall - v) < std::fabs(witness->wall - v)) witness = &s;
    }
    if (!witness) return Unknown{};
    // One dissenting still is enough: a wide still 60 s away and a tele one 800 s away give
    // Unknown, however much nearer the first is.
    for (const LensStill* s : near)
        if (*s->lens != *witness->lens) return Unknown{};
    return FromStill{*witness->lens, witness->name, static_cast<long long>(std::fabs(witness->wall - v))};
}

}  // namespace LensPlan

}  // namespace ferrow
