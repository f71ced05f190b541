/*
 * Works out when a question runs out, how many seconds remain, and the one draw at which the count
 * reaches zero.
 */
#include "app/views/dialogs/CountdownState.hpp"

#include <algorithm>

namespace ferrow {

bool CountdownState::step(int seconds) {
    // An empty shown differs from 0, so a first value of 0 counts; a repeated 0 does not.
    const bool cameToZero = seconds == 0 && shown != 0;
    shown = seconds;
    return cameToZero;
}

int CountdownState::secondsLeft(TimePoint deadline, TimePoint now) {
    if (deadline <= now) return 0;
    // Rounding up keeps 0 for the deadline itself: 0.2 s left still gives 1.
    return static_cast<int>(std::chrono::ceil<std::chrono::seconds>(deadline - now).count());
}

std::string CountdownState::text(int seconds) {
    return "No answer in " + std::to_string(seconds) + "s \u2014 the default is used.";
}

CountdownState::TimePoint CountdownState::deadline(const DialogRequest& request,
                                                   std::optional<double> shortenedSeconds) {
    const TimePoint own = request.deadline();
    const std::optional<TimePoint> shownAt = request.shownAt();
    if (!shortenedSeconds || !shownAt) return own;
    const auto span = std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(*shortenedSeconds));
    return std::min(own, *shownAt + span);
}

}  // namespace ferrow
