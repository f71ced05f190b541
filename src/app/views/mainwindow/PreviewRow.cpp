/*
 * Decides what the preview box and its side panel show, as one value computed afresh from the
 * models. Two or more lanes give the grid, an idle app with a viewed panorama gives that panorama,
 * and otherwise the current lane's picture is used if it has one. The side panel is chosen
 * independently of the box.
 */
#include "app/views/mainwindow/PreviewRow.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/PanoramaModel.hpp"
#include "app/models/SettingsModel.hpp"
#include "app/models/StatusModel.hpp"

namespace ferrow::PreviewRow {


State state(const LanesModel& lanes, const StatusModel& status, const PanoramaModel& panorama,
            const SettingsModel& settings) {
    State s;
    s.previewShown = settings.showPreview();
    const LaneState lane = lanes.current();
    s.caption = lane.previewCaption;
    if (lanes.size() >= 2) {
        s.content = Content::quadrants;
        for (std::size_t i = 0; i < s.cells.size(); ++i) {
            Cell& cell = s.cells[i];
            // With two lanes, cells 2 and 3 end here; with more than four, the later lanes have no
            // cell.
            if (i >= lanes.size()) {
                cell.logoOpacity = 0.55;
                continue;
            }
            const LaneState& l = lanes.all()[i];
            cell.picture = !l.previewQuarter.empty() ? l.previewQuarter : l.previewPath;
            cell.caption = l.previewCaption;
            if (cell.picture.empty()) cell.logoOpacity = 0.25;
        }
    } else if (status.activeRuns() == 0 && panorama.viewing()) {
        s.content = Content::panorama;
        s.viewing = panorama.viewing();
    } else if (!lane.previewPath.empty()) {
        s.content = Content::picture;
        s.picture = lane.previewPath;
    }
    // An inventory lane wins over the status panel setting.
    if (const auto inv = lanes.inventoryLane()) s.side = Side::inventory;
    else if (settings.showStatusPanel()) s.side = Side::statusPanel;
    else s.side = Side::dotsAndBadge;
    s.laneDots = lanes.size() >= 2;
    return s;
}

}  // namespace ferrow::PreviewRow
