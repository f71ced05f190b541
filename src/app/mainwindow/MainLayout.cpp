/*
 * Adds up window heights in points from the pass area, a fixed remainder and the optional log
 * tray.
 */
#include "app/mainwindow/MainLayout.hpp"

#include <algorithm>

namespace ferrow::MainLayout {

double passesBlock(ProgressStyle style, const std::vector<int>& laneSteps) {
    if (laneSteps.size() < 2) return style == ProgressStyle::comprehensive ? 262 : 190;
    // Steps outside 1 to 3 are clamped, so a lane at step 0 still gets one row. Steps {1, 3} give
    // 88 + 196 = 284.
    double total = 0;
    for (int step : laneSteps) total += 24 + 54 * std::clamp(step, 1, 3) + 10;
    return total;
}

double contentHeight(double passes, bool tray) { return passes + 470 + (tray ? trayHeight : 0); }

double contentHeight(ProgressStyle style, bool tray) { return contentHeight(passesBlock(style, {}), tray); }

}  // namespace ferrow::MainLayout
