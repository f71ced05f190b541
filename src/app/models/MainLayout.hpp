#pragma once
// The fixed geometry of the main window, in points.

#include <optional>
#include <vector>

#include "foundation/ProgressText.hpp"

namespace ferrow::MainLayout {

inline constexpr double trayHeight = 250;    // the open log tray
inline constexpr double sideMargin = 18;
inline constexpr double panelWidth = 354;    // status panel
inline constexpr double panelHeight = 246;   // status panel
inline constexpr double previewWidth = 435;  // card preview
inline constexpr double panelGap = 19.8;
inline constexpr double windowWidth = previewWidth + 2 * sideMargin + panelGap + panelWidth;

// The smallest content size the pilot can shrink the main window to; what
// does not fit then scrolls.
inline constexpr double minimumWidth = 560;
inline constexpr double minimumHeight = 400;

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

// The main window's content size and its smallest one, for the content it
// wants and the room the screen leaves it (the available area less the
// window's frame and in-window bars; none without a screen): the wanted
// size no larger than the room, and never smaller than the minimum, which
// itself never exceeds the room. Content cut in height scrolls: its width
// then grows by the scroll bar's (`scrollBar` wide), as far as the room
// allows, so that no sideways scrolling comes with it.
struct Fit {
    Size content;
    Size minimum;
    bool operator==(const Fit&) const = default;
};
[[nodiscard]] Fit fit(Size wanted, std::optional<Size> room, double scrollBar = 0);

// Height of the pass area for the lanes' current steps.
double passesBlock(ProgressStyle style, const std::vector<int>& laneSteps);

// Height of the window's content for a measured pass area.
double contentHeight(double passes, bool tray);
// Height of the window's content with a single lane of that style.
double contentHeight(ProgressStyle style, bool tray);

}  // namespace ferrow::MainLayout
