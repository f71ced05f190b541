/*
 * Answers time zone questions by building ICU objects afresh from the stored zone name on each
 * call, so no ICU state is kept between calls. Instants go to ICU as milliseconds since 1970 in a
 * double. When ICU reports no usable calendar or offset, the answer is 0, an all-zero Civil or
 * nullopt, depending on the method.
 */
#include "foundation/TimeZone.hpp"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>

namespace ferrow {

namespace {

std::unique_ptr<icu::TimeZone> icuZone(const std::string& id) {
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
}

double millis(TimeZone::Instant at) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
}

std::unique_ptr<icu::GregorianCalendar> calendar(const std::string& id) {
    UErrorCode status = U_ZERO_ERROR;
    // The calendar takes ownership of the zone, hence the release().
    auto cal = std::make_unique<icu::GregorianCalendar>(icuZone(id).release(), status);
    if (U_FAILURE(status)) return nullptr;
    return cal;
}

}  // namespace

TimeZone TimeZone::named(const std::string& id) {
    auto zone = icuZone(id);
    // ICU answers an unrecognised name with its "unknown" zone rather than null, so that zone has
    // to be tested for.
    if (!zone || *zone == icu::TimeZone::getUnknown()) return TimeZone("UTC");
    return TimeZone(id);
}

TimeZone TimeZone::current() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString name;
    zone->getID(name);
    std::string id;
    name.toUTF8String(id);
    return named(id);
}

int TimeZone::offsetSeconds(Instant at) const {
    auto zone = icuZone(id_);
    UErrorCode status = U_ZERO_ERROR;
    int32_t raw = 0, dst = 0;
    zone->getOffset(millis(at), false, raw, dst, status);
    if (U_FAILURE(status)) return 0;
    // ICU gives both parts in milliseconds: Berlin in summer has 3600000 + 3600000, which makes
    // 7200.
    return (raw + dst) / 1000;
}

TimeZone::Civil TimeZone::civil(Instant at) const {
    Civil c;
    auto cal = calendar(id_);
    if (!cal) return c;
    UErrorCode status = U_ZERO_ERROR;
    // Floors to the whole second, also before 1970: -1500 ms becomes -2000 and reads as second 58,
    // not 59.
    cal->setTime(std::floor(millis(at) / 1000.0) * 1000.0, status);
    c.year = cal->get(UCAL_EXTENDED_YEAR, status);
    c.month = cal->get(UCAL_MONTH, status) + 1;
    c.day = cal->get(UCAL_DATE, status);
    c.hour = cal->get(UCAL_HOUR_OF_DAY, status);
    c.minute = cal->get(UCAL_MINUTE, status);
    c.second = cal->get(UCAL_SECOND, status);
    return c;
}

std::optional<TimeZone::Instant> TimeZone::instant(const Civil& c) const {
    auto cal = calendar(id_);
    if (!cal) return std::nullopt;
    // Makes getTime fail on 30 February instead of rolling it over into March.
    cal->setLenient(false);
    // Drops the current time the calendar was built with; its milliseconds would otherwise end up
    // in the result.
    cal->clear();
    cal->set(UCAL_EXTENDED_YEAR, c.year);
    cal->set(UCAL_MONTH, c.month - 1);
    cal->set(UCAL_DATE, c.day);
    cal->set(UCAL_HOUR_OF_DAY, c.hour);
    cal->set(UCAL_MINUTE, c.minute);
    cal->set(UCAL_SECOND, c.second);
    UErrorCode status = U_ZERO_ERROR;
    const UDate ms = cal->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return Instant(std::chrono::duration_cast<Instant::duration>(std::chrono::milliseconds(static_cast<long long>(ms))));
}

}  // namespace ferrow
