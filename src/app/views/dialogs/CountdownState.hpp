#pragma once
// The count of a shown question: whole seconds until the default is taken,
// its line of text, and when the count answers the question with nothing.
// The question's own deadline may be shortened for a sandboxed run.

#include <chrono>
#include <optional>
#include <string>

#include "app/base/DialogRequest.hpp"

namespace ferrow {

struct CountdownState {
    using TimePoint = std::chrono::system_clock::time_point;

    // The value drawn last; none before the first draw.
    std::optional<int> shown;

    // Takes the value of a new draw. True when the count has just come to 0:
    // the question is then answered with nothing, once. A count already at 0
    // on its first draw has come to 0 too: its time ran out before the view
    // was drawn (the count starts when the question comes to the front, the
    // host draws it on its next tick), and the question must still end.
    [[nodiscard]] bool step(int seconds);

    // Seconds from now to the deadline, rounded up, never below 0.
    [[nodiscard]] static int secondsLeft(TimePoint deadline, TimePoint now);
    // "No answer in 42s — the default is used."
    [[nodiscard]] static std::string text(int seconds);
    // The request's deadline, or for a shown request the end of the
    // shortened countdown when that comes first.
    [[nodiscard]] static TimePoint deadline(const DialogRequest& request, std::optional<double> shortenedSeconds);
};

}  // namespace ferrow
