/*
 * Turns ISO date texts into time points, and time points and spans into short texts for display.
 * parse is the one way in: it checks the shape, then the digits, then the ranges, and yields a UTC
 * instant or nothing. ago and stamp both go through it and fall back to a fixed text when it
 * yields nothing.
 */
#include "app/models/CardDates.hpp"

#include <cstdio>
#include <ctime>

namespace ferrow::CardDates {

namespace {

// Reads exactly `count` decimal digits; a sign, a space or a text that ends too soon fails. `out`
// is written only on success.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size()) return false;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    out = value;
    return true;
}

int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

std::optional<Instant> parse(std::string_view t) {
    // yyyy-MM-ddTHH:mm:ss then Z or ±HH:MM
    int year, month, day, hour, minute, second;
    // The length is tested first, so the fixed positions below exist: 19 characters of date and
    // time and at least one of zone.
    if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') || t[13] != ':' ||
        t[16] != ':')
        return std::nullopt;
    if (!digits(t, 0, 4, year) || !digits(t, 5, 2, month) || !digits(t, 8, 2, day) || !digits(t, 11, 2, hour) ||
        !digits(t, 14, 2, minute) || !digits(t, 17, 2, second))
        return std::nullopt;
    // The month is checked before daysInMonth uses it as an index. Second 60, a leap second,
    // passes and runs over into the next minute.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 60)
        return std::nullopt;
    int offsetMinutes = 0;
    const std::string_view zone = t.substr(19);
    if (zone == "Z" || zone == "z") {
        offsetMinutes = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        int oh, om;
        if (!digits(zone, 1, 2, oh) || !digits(zone, 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
        offsetMinutes = (oh * 60 + om) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    using namespace std::chrono;
    const sys_days date = year_month_day{std::chrono::year{year}, std::chrono::month{unsigned(month)},
                                         std::chrono::day{unsigned(day)}};
    // The offset is taken away to reach UTC: 14:30:00+02:00 has offset 120 and gives 12:30,
    // 14:30:00-06:00 has -360 and gives 20:30.
    return Instant(date) + hours(hour) + minutes(minute) + seconds(second) - minutes(offsetMinutes);
}

std::string ago(const std::optional<std::string>& text, Instant now) {
    if (!text) return "never ingested";
    const auto when = parse(*text);
    if (!when) return "never ingested";
    const std::int64_t delta = std::chrono::duration_cast<std::chrono::seconds>(now - *when).count();
    const std::int64_t span = delta < 0 ? -delta : delta;
    struct Unit {
        std::int64_t seconds;
        const char* name;
    };
    // Largest first, since the first unit that fits wins: 10 days are 864000 s, under a month but
    // over a week, and 864000 / 604800 gives "1 week". Months count as 30 days and years as 365.
    static const Unit units[] = {{365 * 86400, "year"}, {30 * 86400, "month"}, {7 * 86400, "week"},
                                 {86400, "day"},        {3600, "hour"},        {60, "minute"}};
    std::int64_t count = span;
    std::string name = "second";
    for (const Unit& unit : units)
        if (span >= unit.seconds) {
            count = span / unit.seconds;
            name = unit.name;
            break;
        }
    const std::string amount = std::to_string(count) + " " + name + (count == 1 ? "" : "s");
    // The sign picks the wording; a difference of zero, which includes anything under a second,
    // reads "in 0 seconds".
    return delta < 0 || delta == 0 ? "in " + amount : amount + " ago";
}

std::string stamp(const std::optional<std::string>& text) {
    if (!text) return "—";
    const auto when = parse(*text);
    if (!when) return "—";
    const std::time_t seconds = std::chrono::system_clock::to_time_t(*when);
    std::tm local{};
    localtime_r(&seconds, &local);
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char out[64];
    std::snprintf(out, sizeof out, "%s %d, %d, %02d:%02d", months[local.tm_mon], local.tm_mday, local.tm_year + 1900,
                  local.tm_hour, local.tm_min);
    return out;
}

// Drops the seconds from an hour up: 3725 gives "1h 02m", its last 5 seconds left out.
std::string duration(std::int64_t s) {
    char out[48];
    if (s < 60) return std::to_string(s) + "s";
    if (s < 3600) {
        std::snprintf(out, sizeof out, "%lldm %02llds", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
    } else {
        std::snprintf(out, sizeof out, "%lldh %02lldm", static_cast<long long>(s / 3600),
                      static_cast<long long>((s % 3600) / 60));
    }
    return out;
}

}  // namespace ferrow::CardDates
