/*
 * Turns the model into what the main window needs at one moment: its frame, the delay until it
 * must be drawn again, a JSON summary and the name of a newly reached milestone. These are free
 * functions that keep no state, so the caller passes in the time and the previous milestone. The
 * redraw delay builds on the frame and on the same status and pass states that the summary
 * reports, so a new moving element has to be counted there too or it will stand still between
 * model changes.
 */
#include "app/mainwindow/MainView.hpp"

#include <algorithm>

#include "app/mainwindow/Indicators.hpp"
#include "app/mainwindow/MainLayout.hpp"
#include "app/mainwindow/PassBars.hpp"
#include "app/mainwindow/StatusLine.hpp"
#include "foundation/JSONValue.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/SettingsModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/WindowModel.hpp"

namespace ferrow::MainView {

Frame frame(const AppModel& model) {
    Frame f;
    f.passesHeight = model.window().passesHeight(model.lanes());
    f.minWidth = MainLayout::windowWidth;
    const WindowModel& window = model.window();
    f.minHeight = MainLayout::contentHeight(f.passesHeight, window.logTrayOpen());
    // No spinner while a question holds the run: it waits for the pilot.
    f.busyVisible = !model.lanes().graceDeadline() && model.lanes().questions().empty() &&
                    (model.status().text().starts_with(StatusLine::standBy) || model.lanes().current().cloudActive);
    // Only the front question is named; later ones wait until it leaves the list.
    if (!model.lanes().questions().empty()) f.question = model.lanes().questions().front()->id;
    f.sheet = model.sheets().shown().has_value();
    if (window.logTrayOpen()) {
        // An open tray falls back to the log unless a tool panel is open and not switched to its
        // log view.
        if (!window.panelOpen() || window.panelShowsLog()) f.tray = TrayContent::log;
        else f.tray = window.stabilizePanel() ? TrayContent::stabilize : TrayContent::panoramas;
    }
    f.logBarBottom = window.logTrayOpen() ? 6 : 14;
    return f;
}

// Gives the seconds until the next redraw that time alone makes necessary, or nullopt when nothing
// on show changes by itself.
std::optional<double> redrawIn(const AppModel& model, AppModel::TimePoint now) {
    std::optional<double> in;
    // Keeps the shortest delay asked for; the first request replaces the empty value. Requests of
    // 1 and then 0.1 leave 0.1, in either order.
    const auto sooner = [&in](double seconds) { in = std::min(in.value_or(seconds), seconds); };
    const StatusLine::Display status = StatusLine::display(model, now);
    if (status.kind != StatusLine::Kind::plain) sooner(status.redrawSec);
    if (Indicators::laneDots(model, now).animating || Indicators::panoDots(model, now).animating) sooner(animationSec);
    if (frame(model).busyVisible) sooner(spinnerSec);
    const PassBars::State passes = PassBars::state(model);
    const auto moving = [](const std::vector<PassBars::StepRow>& rows) {
        return std::any_of(rows.begin(), rows.end(), [](const PassBars::StepRow& r) { return r.indeterminate; });
    };
    bool barMoves = moving(passes.single);
    // A finished lane's rows are ignored, so an indeterminate flag left on one does not keep the
    // window redrawing.
    for (const PassBars::LaneBlock& block : passes.blocks) barMoves = barMoves || (!block.finished && moving(block.rows));
    if (barMoves) sooner(spinnerSec);
    // The status panel (shown where no inventory is) counts the session's
    // time, and its measured rows are measured again as they age.
    if (model.settings().showStatusPanel() && !model.lanes().inventoryLane()) {
        if (model.lanes().current().hudSessionStart) sooner(sessionClockSec);
        sooner(HUD::stagingRefreshSec);
    }
    return in;
}

std::string summary(const AppModel& model, AppModel::TimePoint now) {
    const StatusLine::Display status = StatusLine::display(model, now);
    const PassBars::State passes = PassBars::state(model);
    JSONArray rows;
    const auto rowJSON = [](const PassBars::StepRow& r) {
        return JSONValue(JSONObject{{"title", r.title}, {"info", r.info}, {"fraction", r.fraction}});
    };
    for (const auto& r : passes.single) rows.push_back(rowJSON(r));
    JSONArray lanes;
    for (const LaneState& l : model.lanes().all())
        lanes.push_back(JSONValue(JSONObject{{"card", l.cardName}, {"step", l.step}, {"finished", l.finished}}));
    const char* form = passes.form == PassBars::Form::single     ? "single"
                       : passes.form == PassBars::Form::laneList ? "lanes"
                                                                 : "render";
    const JSONObject line{{"status", status.text},
                          {"form", std::string(form)},
                          {"rows", JSONValue(rows)},
                          {"lanes", JSONValue(lanes)},
                          {"question", !model.lanes().questions().empty()}};
    return line.dumps();
}

// Returns the milestone reached since `previous`, or an empty string when there is none. A verdict
// is tested first, so it wins over a pass reached at the same time.
std::string milestone(const AppModel& model, const std::string& previous) {
    const std::string status = model.status().text();
    if ((status.starts_with("✓ ") || status.starts_with("✗ ")) && previous != "verdict") return "verdict";
    // After a verdict no pass is reported until the caller passes in another `previous`.
    if (previous == "verdict") return "";
    const int step = model.lanes().empty() ? 0 : model.lanes().current().step;
    // The pass number is the last character of the name: "pass2" gives 2, and anything else counts
    // as 0.
    const int before = previous.starts_with("pass") ? previous.back() - '0' : 0;
    // A small card's copy can end between two redraws: the first redraw in
    // the copy passes (1, or 2 once the copy ended) counts as pass 1.
    if (before == 0 && (step == 1 || step == 2)) return "pass1";
    // Only forward moves count, and a skipped pass is not made up for: from "pass1", step 3 gives
    // "pass3" directly.
    if (step > before && step >= 1 && step <= 3) return "pass" + std::to_string(step);
    return "";
}

}  // namespace ferrow::MainView
