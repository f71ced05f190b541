#pragma once
// Device clock checks: the clock result of one recording device.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ferrow {
class CardSession;
}

namespace ferrow::ClockCheck {

struct Verdict {
    std::string device;
    int files = 0;
    std::vector<std::string> flags;  // finding keys, in the order first found
    std::vector<std::string> notes;
    std::optional<int> tzErrorSeconds;
    std::optional<int> futureSeconds;
    int errorSeconds = 0;

    bool ok() const { return flags.empty(); }

    friend bool operator==(const Verdict&, const Verdict&) = default;
};

// The clock check of a verified copy: unless the preference
// "clock_check_enabled" is off, samples the recording devices' time stamps
// and judges their clocks against `now`, reporting through the session.
// Never fails the folder. The sampling comes with the clock-check work:
// until then it reports nothing.
void runClockCheck(CardSession& session, const std::string& localDCIM, std::chrono::system_clock::time_point now);

}  // namespace ferrow::ClockCheck
