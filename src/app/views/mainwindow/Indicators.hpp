#pragma once
// The small indicators of the side panel and the status panel: the lane
// dots, the panorama dots and the clock badge.

#include <optional>
#include <string>
#include <vector>

#include "app/models/HUDStatus.hpp"
#include "app/models/Theme.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/PanoramaModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/base/MainQueue.hpp"

namespace ferrow::Indicators {

struct Dot {
    ThemeColor fill;
    bool ring = false;  // only empty dots show their ring
    bool pulsing = false;
    std::string help;

    bool operator==(const Dot&) const = default;
};

struct LaneDots {
    std::vector<Dot> dots;  // always four
    std::string accessibility;  // "Lanes: 1 leading, 2 no card, …"
    bool animating = false;     // a dot pulses: redraw up to 30 times a second

    bool operator==(const LaneDots&) const = default;
};

struct PanoDots {
    std::vector<Dot> dots;  // at most 24
    std::string more;       // "+6" for sets not shown, else empty
    bool animating = false;

    bool operator==(const PanoDots&) const = default;
};

struct ClockBadge {
    bool visible = false;
    bool matches = false;  // the checkmark clock
    ThemeColor color;
    double opacity = 1;
    std::string help;
    std::string accessibility;

    bool operator==(const ClockBadge&) const = default;
};

inline constexpr double laneDotSize = 10;
inline constexpr double laneDotSpacing = 9;
inline constexpr double panoDotSize = 9;
inline constexpr double panoDotSpacing = 6;
inline constexpr std::size_t panoDotsShown = 24;
inline constexpr double pulsePeriodSec = 1.6;

// 0 … 1 and back every 1.6 s, counted from 1 January 2001.
[[nodiscard]] double pulsePhase(MainQueue::TimePoint at);
// Green blended towards amber by the phase.
[[nodiscard]] ThemeColor pulseColor(MainQueue::TimePoint at);
// "no card", "waiting", "leading", "behind the leader".
[[nodiscard]] std::string word(HUD::DotColor color);

[[nodiscard]] LaneDots laneDots(const LanesModel& lanes, MainQueue::TimePoint now);
[[nodiscard]] PanoDots panoDots(const PanoramaModel& panorama, MainQueue::TimePoint now);
[[nodiscard]] ClockBadge clockBadge(const StatusModel& status);

}  // namespace ferrow::Indicators
