#pragma once
// The fixed geometry of the main window, in points.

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

// Height of the pass area for the lanes' current steps.
double passesBlock(ProgressStyle style, const std::vector<int>& laneSteps);

// Height of the window's content for a measured pass area.
double contentHeight(double passes, bool tray);
// Height of the window's content with a single lane of that style.
double contentHeight(ProgressStyle style, bool tray);

}  // namespace ferrow::MainLayout
