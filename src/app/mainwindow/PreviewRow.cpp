/*
 * Decides what the preview area and the space beside it show. Two or more lanes give a grid;
 * otherwise a panorama being viewed with no active run comes before the current lane's picture.
 */
#include "app/mainwindow/PreviewRow.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/PanoramaModel.hpp"
#include "app/models/SettingsModel.hpp"
#include "app/models/StatusModel.hpp"

namespace ferrow::PreviewRow {

// A missing preference means the preview is on.
bool previewEnabled(const JSONObject& prefs) { return prefs.getBool("show_card_preview").value_or(true); }

State state(const AppModel& model, bool previewShown) {
    State s;
    s.previewShown = previewShown;
    const LaneState lane = model.lanes().current();
    s.caption = lane.previewCaption;
    if (model.lanes().size() >= 2) {
        s.content = Content::quadrants;
        for (std::size_t i = 0; i < s.cells.size(); ++i) {
            Cell& cell = s.cells[i];
            // Cells beyond the last lane show the logo at 0.55. A lane without a picture gets a
            // fainter 0.25, so with two lanes, cells 0 and 1 belong to lanes and the rest are
            // spare.
            if (i >= model.lanes().size()) {
                cell.logoOpacity = 0.55;
                continue;
            }
            const LaneState& l = model.lanes().all()[i];
            // The quarter-size picture is preferred, with the full preview as fallback.
            cell.picture = !l.previewQuarter.empty() ? l.previewQuarter : l.previewPath;
            cell.caption = l.previewCaption;
            if (cell.picture.empty()) cell.logoOpacity = 0.25;
        }
    } else if (model.status().activeRuns() == 0 && model.panorama().viewing()) {
        s.content = Content::panorama;
    } else if (!lane.previewPath.empty()) {
        s.content = Content::picture;
        s.picture = lane.previewPath;
    }
    // An inventory takes this place even when the status panel is switched on.
    if (const auto inv = model.lanes().inventoryLane()) s.side = Side::inventory;
    else if (model.settings().showStatusPanel()) s.side = Side::statusPanel;
    else s.side = Side::dotsAndBadge;
    s.laneDots = model.lanes().size() >= 2;
    return s;
}

}  // namespace ferrow::PreviewRow
