#pragma once
// The wall-clock texts that stamp the lines of the logs: "HH:mm:ss" in the
// local time zone, Gregorian digits whatever the user's locale.

#include <chrono>
#include <string>

namespace ferrow {

struct ClockText {
    using TimePoint = std::chrono::system_clock::time_point;

    // The instant as "HH:mm:ss", local time.
    static std::string of(TimePoint instant);
    // The current local time as "HH:mm:ss".
    static std::string now();
    // "[HH:mm:ss] " of the current time, the prefix of every line in the
    // window's log.
    static std::string prefix();
};

}  // namespace ferrow
