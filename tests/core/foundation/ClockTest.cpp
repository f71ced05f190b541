/*
 * Tests of time texts, mostly for one fixed instant so that the expected strings are constants;
 * the real clock is checked only by the shape of its texts and its nearness to time(2). An exact
 * local time depends on the process-wide TZ variable, so the tests that expect one first set it
 * through a scoped guard.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>

#include "foundation/Clock.hpp"
#include "foundation/ClockText.hpp"

using namespace ferrow;
using namespace std::chrono;

namespace {

// 2024-03-05 13:07:09.123 UTC.
const system_clock::time_point kInstant = system_clock::from_time_t(1709644029) + milliseconds(123);

// Sets an environment variable for one scope and restores it after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied before setenv, which may overwrite the storage getenv points
        // into.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value, 1);
        ::tzset();
    }
    ~ScopedEnv() {
        // A variable that was not set before is removed again, as an empty TZ differs from a
        // missing one.
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
        ::tzset();
    }

private:
    // Only the pointer is kept, so the name must outlive the guard, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(Clock, FormatsPatternsInUTC) {
    struct Case {
        const char* pattern;
        const char* text;
    };
    const Case cases[] = {
        {"yyyy-MM-dd'T'HH:mm:ss", "2024-03-05T13:07:09"},
        {"yyyyMMdd'T'HHmmss'Z'", "20240305T130709Z"},
        {"yyyyMMdd-HHmmss", "20240305-130709"},
        {"HH:mm:ss.SSS", "13:07:09.123"},
        {"yy/M/d H:m:s", "24/3/5 13:7:9"},
        {"'at' HH 'o''clock' ''", "at 13 o'clock '"},
    };
    // A doubled quote gives one apostrophe inside or outside quoted text, and a single letter
    // prints without padding: month 03 under "M" gives "3".
    for (const Case& c : cases) EXPECT_EQ(Clock::format(c.pattern, Clock::Zone::utc, kInstant), c.text) << c.pattern;
}

TEST(Clock, TextsOfAnInjectedTimeUseTheLocalZoneForLocalISO) {
    // A fixed offset of one hour east of UTC, whatever the machine's zone.
    ScopedEnv tz("TZ", "CET-1");
    const Clock clock = Clock::from([] { return kInstant; });
    // POSIX TZ offsets count westwards, so "CET-1" is one hour ahead of UTC: 13:07:09 becomes
    // 14:07:09.
    EXPECT_EQ(clock.localISO(), "2024-03-05T14:07:09");
    EXPECT_EQ(clock.utcISOZ(), "2024-03-05T13:07:09Z");
    EXPECT_EQ(clock.utcStamp(), "20240305T130709Z");
}

TEST(Clock, SystemClockReadsNow) {
    const Clock clock = Clock::system();
    const std::string iso = clock.utcISOZ();
    ASSERT_TRUE(std::regex_match(iso, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)"))) << iso;
    EXPECT_TRUE(std::regex_match(clock.localISO(), std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})")));
    EXPECT_TRUE(std::regex_match(clock.utcStamp(), std::regex(R"(\d{8}T\d{6}Z)")));

    // Within a few seconds of time(2).
    std::tm tm{};
    ASSERT_TRUE(::strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm));
    // timegm reads the fields as UTC; mktime would shift them by the machine's zone.
    EXPECT_LE(std::llabs(static_cast<long long>(::timegm(&tm)) - std::time(nullptr)), 5);
}

TEST(ClockText, TheLogsTimeOfDayIsLocal) {
    ScopedEnv tz("TZ", "CET-1");
    EXPECT_EQ(ClockText::of(kInstant), "14:07:09");
    EXPECT_TRUE(std::regex_match(ClockText::now(), std::regex(R"(\d{2}:\d{2}:\d{2})")));
    EXPECT_TRUE(std::regex_match(ClockText::prefix(), std::regex(R"(\[\d{2}:\d{2}:\d{2}\] )")));
}
