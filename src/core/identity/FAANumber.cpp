/*
 * Cleans, checks and finds registration numbers in text, and does the day arithmetic behind their
 * expiry. isValid runs its input through normalize first, while extract searches the text as
 * given. defaultExpiry and expiry both start from parseDay, which splits the text, reads each
 * piece with decimal and leaves the calendar carrying to civilDay. Failure travels as an empty
 * optional, except that expiry reports it as ExpiryUnknown.
 */
#include "identity/FAANumber.hpp"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "foundation/ASCII.hpp"

namespace ferrow::FAANumber {

namespace {

using namespace std::chrono;

// Digits with an optional leading "+", as a 64-bit integer; none otherwise.
std::optional<std::int64_t> decimal(std::string_view text) {
    std::size_t i = 0;
    if (!text.empty() && text[0] == '+') i = 1;
    if (i == text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (!ASCII::isDigit(text[i])) return std::nullopt;
        const int digit = text[i] - '0';
        // Tests before multiplying, so value * 10 + digit cannot pass INT64_MAX: after
        // 922337203685477580 a 7 still fits, while an 8 gives none.
        if (value > (INT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Rounds down where C++ division rounds toward zero: floorDiv(-1, 12) is -1, not 0. civilDay needs
// this to carry month 0 into the year before.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Years the calendar arithmetic accepts.
constexpr std::int64_t kMinYear = -30000;
// Both bounds lie within the -32767 to 32767 that std::chrono::year can hold, with room for the
// three years defaultExpiry adds.
constexpr std::int64_t kMaxYear = 30000;

std::optional<sys_days> civilDay(std::int64_t year, std::int64_t month, std::int64_t day) {
    // Carry the month into the year, then count the day from the first.
    const std::int64_t monthIndex = month - 1;
    const std::int64_t carriedYear = year + floorDiv(monthIndex, 12);
    // Month 0 has index -1, so the year drops by one and this gives -1 + 12 + 1 = 12, December;
    // month 13 gives 12 - 12 + 1 = 1, January.
    const std::int64_t carriedMonth = monthIndex - floorDiv(monthIndex, 12) * 12 + 1;
    if (carriedYear < kMinYear || carriedYear > kMaxYear) return std::nullopt;
    // Limits the shift to roughly 1095 years, so that the year read back below still fits
    // std::chrono::year.
    if (day < -400000 || day > 400000) return std::nullopt;
    const sys_days first = std::chrono::year(static_cast<int>(carriedYear)) /
                           std::chrono::month(static_cast<unsigned>(carriedMonth)) / 1;
    const sys_days result = first + days(day - 1);
    const year_month_day ymd(result);
    if (static_cast<int>(ymd.year()) < kMinYear || static_cast<int>(ymd.year()) > kMaxYear) return std::nullopt;
    return result;
}

}  // namespace

std::string normalize(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    const std::string_view core = text.substr(begin, end - begin);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(core.data(), static_cast<std::int32_t>(core.size())));
    // The root locale keeps the result the same whatever language the machine is set to.
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool isValid(std::string_view text) {
    const std::string n = normalize(text);
    if (n.size() != 10 || n[0] != 'F' || n[1] != 'A') return false;
    for (std::size_t i = 2; i < n.size(); ++i) {
        const char c = n[i];
        if (!ASCII::isDigit(c) && !(c >= 'A' && c <= 'Z')) return false;
    }
    return true;
}

// The search is case-sensitive and sets no upper limit on length, so "FA3ABC12345" is returned
// whole although isValid refuses it.
std::optional<std::string> extract(std::string_view text) {
    // Word boundaries follow Unicode word characters, as the platform's
    // regular expressions do; ICU gives the same rules.
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        std::unique_ptr<icu::RegexPattern> p(
            icu::RegexPattern::compile(icu::UnicodeString(u"\\b(FA[0-9A-Z]{6,})\\b"), parseError, status));
        return U_SUCCESS(status) ? std::move(p) : nullptr;
    }();
    if (!pattern) return std::nullopt;
    // The matcher refers to this string instead of copying it, so the string has to outlive the
    // matcher.
    const icu::UnicodeString input =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    // The status is tested before find because matcher is null after a failure, and again for an
    // error raised by find itself.
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    const icu::UnicodeString group = matcher->group(1, status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string out;
    group.toUTF8String(out);
    return out;
}

std::optional<Instant> parseDay(std::string_view text) {
    std::vector<std::int64_t> numbers;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t dash = text.find('-', start);
        if (dash == std::string_view::npos) dash = text.size();
        const std::string_view piece = text.substr(start, dash - start);
        // Empty pieces are skipped, and since "-" is the separator no negative number gets
        // through: "-2028-11-30" reads as 2028-11-30.
        if (!piece.empty()) {
            if (const auto value = decimal(piece)) numbers.push_back(*value);
        }
        start = dash + 1;
    }
    if (numbers.size() != 3) return std::nullopt;
    const auto day = civilDay(numbers[0], numbers[1], numbers[2]);
    if (!day) return std::nullopt;
    return Instant(*day);
}

std::string dayString(Instant instant) {
    // floor rounds down rather than toward zero, so instants before 1970 also land on the day that
    // contains them.
    const year_month_day ymd(floor<days>(instant));
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buffer;
}

std::optional<std::string> defaultExpiry(std::string_view registeredOn) {
    const auto parsed = parseDay(registeredOn);
    if (!parsed) return std::nullopt;
    const year_month_day ymd(floor<days>(*parsed));
    year_month_day target = (ymd.year() + years(3)) / ymd.month() / ymd.day();
    // Only 29 February can fail here: 2028-02-29 leads to the missing 2031-02-29, then to the last
    // day of that month, 2031-02-28.
    if (!target.ok()) target = year_month_day(year_month_day_last(target.year(), month_day_last(target.month())));
    return dayString(Instant(sys_days(target)));
}

Expiry expiry(const std::optional<std::string>& day, Instant today, std::int64_t warnDays) {
    if (!day) return ExpiryUnknown{};
    const auto parsed = parseDay(*day);
    if (!parsed) return ExpiryUnknown{};
    const sys_days startOfToday = floor<days>(today);
    const std::int64_t left = floor<days>(*parsed - startOfToday).count();
    // The expiry day itself has 0 days left and is not yet expired. With warnDays at 30, 30 days
    // left is ExpirySoon, 31 is ExpiryOk, and -1 becomes ExpiryExpired with 1.
    if (left >= 0) {
        if (warnDays >= left) return ExpirySoon{left};
        return ExpiryOk{left};
    }
    return ExpiryExpired{-left};
}

}  // namespace ferrow::FAANumber
