/*
 * Works out the main window's content height from the lanes' steps and fits the wanted size to the
 * screen.
 */
#include "app/models/MainLayout.hpp"

#include <algorithm>

namespace ferrow::MainLayout {

double passesBlock(ProgressStyle style, const std::vector<int>& laneSteps) {
    if (laneSteps.size() < 2) return style == ProgressStyle::comprehensive ? 262 : 190;
    double total = 0;
    // Step 2 takes 24 + 108 + 10 = 142 points; -1 counts as step 1 and takes 88.
    for (int step : laneSteps) total += 24 + 54 * std::clamp(step, 1, 3) + 10;
    return total;
}

Fit fit(Size wanted, std::optional<Size> room, double scrollBar) {
    Size minimum{minimumWidth, minimumHeight};
    Size content = wanted;
    if (room && wanted.height > room->height) content.width += scrollBar;
    if (room) {
        minimum = {std::min(minimum.width, room->width), std::min(minimum.height, room->height)};
        content = {std::min(content.width, room->width), std::min(content.height, room->height)};
    }
    // The minimum was cut to the room above, so raising the content to it cannot push the window
    // past the screen.
    content = {std::max(content.width, minimum.width), std::max(content.height, minimum.height)};
    return {content, minimum};
}

double contentHeight(double passes, bool tray) { return passes + 470 + (tray ? trayHeight : 0); }

double contentHeight(ProgressStyle style, bool tray) { return contentHeight(passesBlock(style, {}), tray); }

}  // namespace ferrow::MainLayout
