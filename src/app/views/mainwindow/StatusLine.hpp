#pragma once
// The status line of the main window's header: the start countdown, the
// "still working" display of a long step, or the plain status text.

#include <string>

#include "app/models/Theme.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/base/MainQueue.hpp"

namespace ferrow::StatusLine {

enum class Kind { countdown, stillWorking, plain };

struct Display {
    Kind kind = Kind::plain;
    std::string text;
    ThemeColor color;
    bool bold = false;
    // How often the display must be drawn again, in seconds.
    double redrawSec = 1;

    bool operator==(const Display&) const = default;
};

// Status texts beginning with this mark long steps.
inline constexpr std::string_view standBy = "Please stand by";
// The line while a question waits for the pilot.
inline constexpr std::string_view waitingForAnswer = "Waiting for your answer — the run goes on once you choose.";

// The display for the lanes (the grace countdown, the questions) and the
// status at `now`; while a question waits, that the run waits for the
// pilot's answer.
[[nodiscard]] Display display(const LanesModel& lanes, const StatusModel& status, MainQueue::TimePoint now);

// "" under 5 s, else "  (M:SS so far — still working)".
[[nodiscard]] std::string elapsed(MainQueue::TimePoint since, MainQueue::TimePoint now);

}  // namespace ferrow::StatusLine
