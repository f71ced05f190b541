#pragma once
// The time-stamp texts the stores and logs write, as injectable producers, so
// that tests can fix the time. Formatting never depends on the user's locale:
// Gregorian calendar, ASCII digits, 24-hour clock.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace ferrow {

struct Clock {
    using Producer = std::function<std::string()>;
    using TimeSource = std::function<std::chrono::system_clock::time_point()>;
    enum class Zone { local, utc };

    Producer localISO;  // "yyyy-MM-dd'T'HH:mm:ss" in the current time zone
    Producer utcISOZ;   // "yyyy-MM-dd'T'HH:mm:ss" in UTC, then "Z"
    Producer utcStamp;  // "yyyyMMdd'T'HHmmss'Z'" in UTC

    Clock(Producer localISO, Producer utcISOZ, Producer utcStamp);

    // The real clock.
    static Clock system();
    // The three texts of the instants `now` returns (a fixed or stepping time
    // for tests).
    static Clock from(TimeSource now);

    // The current instant in the pattern and zone.
    static std::string fmt(std::string_view pattern, Zone zone);
    // The instant in the pattern and zone. Pattern letters: yyyy (yy), MM (M),
    // dd (d), HH (H), mm (m), ss (s), SSS; text in single quotes is literal
    // ('' is a quote); any other character is copied.
    static std::string format(std::string_view pattern, Zone zone,
                              std::chrono::system_clock::time_point instant);
};

}  // namespace ferrow
