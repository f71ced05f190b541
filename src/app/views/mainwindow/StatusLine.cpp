#include "app/views/mainwindow/StatusLine.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/StatusModel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ferrow::StatusLine {

namespace {

double seconds(MainQueue::TimePoint from, MainQueue::TimePoint to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

std::string elapsed(MainQueue::TimePoint since, MainQueue::TimePoint now) {
    const auto secs = static_cast<long long>(std::trunc(seconds(since, now)));
    if (secs < 5) return "";
    char text[64];
    std::snprintf(text, sizeof text, "  (%lld:%02lld so far — still working)", secs / 60, secs % 60);
    return text;
}

Display display(const LanesModel& lanes, const StatusModel& status, MainQueue::TimePoint now) {
    Display d;
    // While a question waits, its card has the pilot's attention and blocks
    // Snooze: the line keeps no count of its own beside the question's.
    const bool questionWaits = !lanes.questions().empty();
    if (lanes.graceDeadline() && !questionWaits) {
        const double remaining = std::max(0.0, seconds(now, *lanes.graceDeadline()));
        const double hue = lanes.graceTotal() > 0 ? std::min(remaining / lanes.graceTotal(), 1.0) * 0.33 : 0;
        d.kind = Kind::countdown;
        d.text = "Transfer starts in " + std::to_string(static_cast<long long>(std::ceil(remaining))) +
                 "s — press Snooze to cancel";
        d.color = Theme::hsb(hue, 0.85, 0.95);
        d.bold = true;
        d.redrawSec = 0.2;
        return d;
    }
    if (questionWaits) {
        // The run is held by the question, not busy: the line says what it
        // waits for, without a spinner or a count.
        d.text = std::string(waitingForAnswer);
        d.color = Theme::system::secondaryText;
        return d;
    }
    if (status.text().starts_with(standBy)) {
        d.kind = Kind::stillWorking;
        d.text = status.text() + elapsed(status.since(), now);
        d.color = Theme::wave(now);
        d.redrawSec = 0.05;
        return d;
    }
    d.text = status.text();
    d.color = Theme::system::secondaryText;
    return d;
}

}  // namespace ferrow::StatusLine
