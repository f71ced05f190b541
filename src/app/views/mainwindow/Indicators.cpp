/*
 * Turns lane, panorama and clock state into plain values for the small indicators and draws
 * nothing itself. The time comes in as an argument and a pulsing dot's colour depends on it alone,
 * so lane and panorama dots built for the same `now` pulse together. Both dot builders set
 * `animating` when a dot they list pulses, which tells the caller that the result goes stale with
 * time.
 */
#include "app/views/mainwindow/Indicators.hpp"

#include <cmath>
#include <numbers>

#include "app/views/mainwindow/PassBars.hpp"
#include "metadata/clock/ClockHelp.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/PanoramaModel.hpp"
#include "app/models/StatusModel.hpp"

namespace ferrow::Indicators {

double pulsePhase(MainQueue::TimePoint at) {
    // The epoch shift only sets where the cycle starts. With t a multiple of 1.6 s the cosine is 1
    // and the phase 0; 0.4 s later the phase is 0.5, and 0.8 s later the cosine is -1 and the
    // phase 1.
    const double t = std::chrono::duration<double>(at.time_since_epoch()).count() - Theme::referenceEpochSec;
    return 0.5 - 0.5 * std::cos(2 * std::numbers::pi * t / pulsePeriodSec);
}

ThemeColor pulseColor(MainQueue::TimePoint at) {
    ThemeColor c = Theme::dot::green.blended(Theme::kodak, pulsePhase(at));
    // Set after the blend, so the pulse is opaque whatever opacity the two colours carry.
    c.opacity = 1;
    return c;
}

std::string word(HUD::DotColor color) {
    switch (color) {
        case HUD::DotColor::orange: return "waiting";
        case HUD::DotColor::green: return "leading";
        case HUD::DotColor::yellow: return "behind the leader";
        case HUD::DotColor::empty: break;
    }
    return "no card";
}

LaneDots laneDots(const LanesModel& lanes, MainQueue::TimePoint now) {
    LaneDots s;
    const auto colors = lanes.dotColors();
    const auto pulsing = lanes.dotPulsing();
    s.accessibility = "Lanes: ";
    for (std::size_t i = 0; i < colors.size(); ++i) {
        const int index = static_cast<int>(i);
        Dot d;
        // A lane past the end of `pulsing` counts as steady instead of being read out of range.
        d.pulsing = i < pulsing.size() && pulsing[i];
        d.fill = d.pulsing ? pulseColor(now) : PassBars::dotColor(colors[i]);
        d.ring = colors[i] == HUD::DotColor::empty;
        const int number = lanes.number(index).value_or(index + 1);
        d.help = "Lane " + std::to_string(number) + ": " + lanes.name(index).value_or("no card") + " — " +
                 word(colors[i]);
        s.animating = s.animating || d.pulsing;
        s.accessibility += (i == 0 ? "" : ", ") + std::to_string(i + 1) + " " + word(colors[i]);
        s.dots.push_back(std::move(d));
    }
    return s;
}

PanoDots panoDots(const PanoramaModel& panorama, MainQueue::TimePoint now) {
    PanoDots s;
    const auto& dots = panorama.dots();
    for (std::size_t i = 0; i < dots.size() && i < panoDotsShown; ++i) {
        const auto& p = dots[i];
        s.dots.push_back({p.pulsing ? pulseColor(now) : p.hue, false, p.pulsing, p.phase});
        s.animating = s.animating || p.pulsing;
    }
    // 30 sets give "+6"; 24 or fewer leave this empty. A pulsing set beyond the 24th is not
    // visited above and so does not ask for animation.
    if (dots.size() > panoDotsShown) s.more = "+" + std::to_string(dots.size() - panoDotsShown);
    return s;
}

ClockBadge clockBadge(const StatusModel& status) {
    ClockBadge b;
    // Without a clock reading the badge keeps its hidden default; the dereference below relies on
    // this return.
    if (!status.clockErrorSeconds()) return b;
    const int e = *status.clockErrorSeconds();
    b.visible = true;
    b.matches = e == 0;
    b.color = Theme::hsb(ClockSeverity::hue(e), 0.85, 0.95);
    b.opacity = e == 0 ? 0.7 : 1;
    b.help = (e == 0 ? std::string("Camera clocks match this computer.\n")
                     : std::string("A camera or drone clock is off from this computer, so multi-camera sync and "
                                   "cataloguing will be off until it is fixed.\n")) +
             status.clockSummary();
    b.accessibility = e == 0 ? "Camera clocks match" : "Camera clock is off";
    return b;
}

}  // namespace ferrow::Indicators
