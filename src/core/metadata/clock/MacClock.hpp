#pragma once
// This computer's own clock against network time: one measurement at a time
// in the whole process, shared for 1800 s, a failed one included.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "metadata/clock/NetworkTime.hpp"

namespace ferrow {

class MacClock {
public:
    using Instant = std::chrono::system_clock::time_point;
    static constexpr double kShareSeconds = 1800;

    explicit MacClock(std::shared_ptr<NetworkTime> source);

    // The process's one instance; it asks a public NTP server unless given
    // another source.
    static MacClock& shared();

    // Replaces the source and forgets the last measurement.
    void setSource(std::shared_ptr<NetworkTime> source);

    // The last measurement when it is younger than 1800 s by `now`; else a
    // new one. Callers at the same time wait for the one measurement.
    std::optional<double> offset(Instant now);

private:
    std::mutex lock_;
    std::shared_ptr<NetworkTime> source_;
    std::optional<std::pair<Instant, std::optional<double>>> cached_;
};

namespace ClockCheck {
// MacClock::shared().offset(now).
std::optional<double> macClockOffset(std::chrono::system_clock::time_point now);
}  // namespace ClockCheck

}  // namespace ferrow
