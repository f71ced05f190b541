/*
 * Builds the status panel's rows from the model and maps their colour names to theme colours. Some
 * rows come and go with their data, while others stay and show a dash, so a row should be found by
 * its id and not by its position.
 */
#include "app/mainwindow/StatusPanel.hpp"

#include "app/mainwindow/HUDStatus.hpp"

namespace ferrow::StatusPanel {

ThemeColor color(LocalCopy::HUDColor c) {
    using C = LocalCopy::HUDColor;
    switch (c) {
        case C::green: return Theme::hud::green;
        case C::yellow: return Theme::hud::yellow;
        case C::blue: return Theme::hud::blue;
        case C::red: return Theme::hud::red;
        case C::orange: return Theme::hud::orange;
        // Gray leaves the switch for the secondary text colour below, as would a value outside the
        // enum. Without a default label, compilers can warn about an unhandled colour.
        case C::gray: break;
    }
    return Theme::system::secondaryText;
}

std::vector<HUDRow> rows(const AppModel& model, AppModel::TimePoint now) {
    using C = LocalCopy::HUDColor;
    std::vector<HUDRow> r;
    const LaneState lane = model.currentLane();
    r.push_back({"sources", "Sources", HUD::sourcesText(model.activeCards, 30), HUD::sourcesColor(model.activeRuns)});
    // This row carries no text; it only appears while there are panorama dots.
    if (!model.panoDots.empty()) r.push_back({"pano", "Panoramas", "", C::gray});
    std::string laneText = model.hudRole;
    // A routing of "—" is left out, so the role stands alone instead of being followed by a dash.
    if (lane.hudRouting != "—") laneText += "  " + lane.hudRouting;
    if (laneText.empty()) laneText = "—";
    r.push_back({"lane", "Lane", laneText, model.hudRole.empty() ? C::gray : lane.hudRoutingColor});
    r.push_back({"lens", "Lens", lane.hudLens.empty() ? "—" : lane.hudLens, lane.hudLens.empty() ? C::gray : C::blue,
                 lane.hudLensInferred ? "inferred" : ""});
    if (model.hudDuplicates) r.push_back({"dups", "Duplicates", *model.hudDuplicates, C::red});
    if (model.hudClock)
        r.push_back({"clock", "Clock", model.hudClock->text, model.hudClock->ok ? C::green : C::red});
    // The elapsed time is taken from `now`, so it advances only when the rows are built again.
    if (lane.hudSessionStart)
        r.push_back({"session", "Session",
                     HUD::elapsed(std::chrono::duration<double>(now - *lane.hudSessionStart).count()), C::blue});
    else r.push_back({"session", "Session", "—", C::gray});
    r.push_back({"pilot", "Pilot ID", model.pilotID, C::orange});
    return r;
}

}  // namespace ferrow::StatusPanel
