/*
 * Derives the window's frame, its next redraw and two text reports from the models, which it only
 * reads. `frame` says what is shown, `redrawIn` how soon that goes stale with no change of the
 * models, and `summary` and `milestone` report progress as text. `frame` and `redrawIn` share one
 * test for the busy indicator, so the spinner is redrawn exactly when it is visible. Nothing is
 * remembered here: `milestone` depends on the caller to pass the milestone reached before.
 */
#include "app/views/mainwindow/MainView.hpp"

#include <algorithm>

#include "app/views/mainwindow/Indicators.hpp"
#include "app/models/MainLayout.hpp"
#include "app/views/mainwindow/PanoramaProgress.hpp"
#include "app/views/mainwindow/PassBars.hpp"
#include "app/views/mainwindow/StatusLine.hpp"
#include "foundation/JSONValue.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/SettingsModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/WindowModel.hpp"

namespace ferrow::MainView {

namespace {

// The header's busy indicator. No spinner while a question holds the run:
// it waits for the pilot.
bool busyIndicator(const LanesModel& lanes, const StatusModel& status) {
    // A set grace deadline hides the indicator too, even while the current lane's cloud work is
    // active.
    return !lanes.graceDeadline() && lanes.questions().empty() &&
           (status.text().starts_with(StatusLine::standBy) || lanes.current().cloudActive);
}

}  // namespace

Frame frame(const LanesModel& lanes, const StatusModel& status, const WindowModel& window, const SheetsModel& sheets,
            double passesHeight) {
    Frame f;
    f.passesHeight = passesHeight;
    f.minWidth = MainLayout::windowWidth;
    f.minHeight = MainLayout::contentHeight(f.passesHeight, window.logTrayOpen());
    f.busyVisible = busyIndicator(lanes, status);
    // Only the first question is shown. Keeping its id lets a comparison of two frames tell one
    // question from the next.
    if (!lanes.questions().empty()) f.question = lanes.questions().front()->id;
    f.sheet = sheets.shown().has_value();
    if (window.logTrayOpen()) {
        // An open tray falls back to the log when no panel is open; a closed one keeps `none`,
        // whatever the panel's state.
        if (!window.panelOpen() || window.panelShowsLog()) f.tray = TrayContent::log;
        else f.tray = window.stabilizePanel() ? TrayContent::stabilize : TrayContent::panoramas;
    }
    f.logBarBottom = window.logTrayOpen() ? 6 : 14;
    return f;
}

std::optional<double> redrawIn(const LanesModel& lanes, const StatusModel& status, const PanoramaModel& panorama,
                               const SheetsModel& sheets, const SettingsModel& settings, MainQueue::TimePoint now) {
    std::optional<double> in;
    // Keeps the shortest wait offered: 1 s followed by 0.05 s leaves 0.05 s. While `in` is empty,
    // the first wait is compared with itself and so becomes the result.
    const auto sooner = [&in](double seconds) { in = std::min(in.value_or(seconds), seconds); };
    const StatusLine::Display line = StatusLine::display(lanes, status, now);
    // A plain line does not change by itself, so its redraw time is not counted.
    if (line.kind != StatusLine::Kind::plain) sooner(line.redrawSec);
    // The dots are built here just for their flags; the colours are thrown away.
    if (Indicators::laneDots(lanes, now).animating || Indicators::panoDots(panorama, now).animating)
        sooner(animationSec);
    if (busyIndicator(lanes, status)) sooner(spinnerSec);
    // Only whether a bar moves counts here, not the steps' titles.
    const PassBars::State passes = PassBars::state(lanes, status, panorama, sheets, "");
    const auto moving = [](const std::vector<PassBars::StepRow>& rows) {
        return std::any_of(rows.begin(), rows.end(), [](const PassBars::StepRow& r) { return r.indeterminate; });
    };
    bool barMoves = moving(passes.single);
    // Finished lanes are skipped, so that a row left without a known end in one of them cannot
    // keep the window redrawing.
    for (const PassBars::LaneBlock& block : passes.blocks) barMoves = barMoves || (!block.finished && moving(block.rows));
    if (barMoves) sooner(spinnerSec);
    // A full-resolution render in the passes area: its stage, time and bar
    // are read again every 2 s while it is queued or renders.
    if (passes.form == PassBars::Form::renderProgress) {
        using Phase = PanoramaQueue::ExportPhase;
        const auto viewed = panorama.viewedExport();
        // An export in another phase, or none at all, adds no timer here.
        if (viewed && (viewed->phase == Phase::queued || viewed->phase == Phase::rendering))
            sooner(PanoramaProgress::redrawSec);
    }
    // The status panel (shown where no inventory is) counts the session's
    // time, and its measured rows are measured again as they age.
    if (settings.showStatusPanel() && !lanes.inventoryLane()) {
        if (lanes.current().hudSessionStart) sooner(sessionClockSec);
        // This needs no running session: while the status panel is on and no lane shows an
        // inventory, the result is never empty, even if all else stands still.
        sooner(HUD::stagingRefreshSec);
    }
    return in;
}

std::string summary(const LanesModel& lanes, const StatusModel& status, const PanoramaModel& panorama,
                    const SheetsModel& sheets, const std::string& destination, MainQueue::TimePoint now) {
    const StatusLine::Display line = StatusLine::display(lanes, status, now);
    const PassBars::State passes = PassBars::state(lanes, status, panorama, sheets, destination);
    JSONArray rows;
    const auto rowJSON = [](const PassBars::StepRow& r) {
        return JSONValue(JSONObject{{"title", r.title}, {"info", r.info}, {"fraction", r.fraction}});
    };
    for (const auto& r : passes.single) rows.push_back(rowJSON(r));
    JSONArray laneList;
    // The lanes are listed in every form of the passes area, unlike `rows`, which holds only the
    // rows of `single`.
    for (const LaneState& l : lanes.all())
        laneList.push_back(JSONValue(JSONObject{{"card", l.cardName}, {"step", l.step}, {"finished", l.finished}}));
    const char* form = passes.form == PassBars::Form::single     ? "single"
                       : passes.form == PassBars::Form::laneList ? "lanes"
                                                                 : "render";
    const JSONObject out{{"status", line.text},
                         {"form", std::string(form)},
                         {"rows", JSONValue(rows)},
                         {"lanes", JSONValue(laneList)},
                         {"question", !lanes.questions().empty()}};
    return out.dumps();
}

std::string milestone(const StatusModel& status, const LanesModel& lanes, const std::string& previous) {
    const std::string text = status.text();
    // The verdict is tested before the steps, so it wins even if the step has risen as well. It is
    // reported once: with "verdict" as `previous` this test fails and the next line returns empty,
    // whatever the step, until the caller passes something else.
    if ((text.starts_with("✓ ") || text.starts_with("✗ ")) && previous != "verdict") return "verdict";
    if (previous == "verdict") return "";
    const int step = lanes.empty() ? 0 : lanes.current().step;
    // The last character is the step, so "pass2" gives 2 and an empty text gives 0. This works for
    // one digit only, which the limit of 3 below ensures.
    const int before = previous.starts_with("pass") ? previous.back() - '0' : 0;
    // A small card's copy can end between two redraws: the first redraw in
    // the copy passes (1, or 2 once the copy ended) counts as pass 1.
    if (before == 0 && (step == 1 || step == 2)) return "pass1";
    // A step missed between two calls is not made up for: from "pass1" with the lane at step 3 the
    // answer is "pass3". A step that stays or falls reports nothing.
    if (step > before && step >= 1 && step <= 3) return "pass" + std::to_string(step);
    return "";
}

}  // namespace ferrow::MainView
