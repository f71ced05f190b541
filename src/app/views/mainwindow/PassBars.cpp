/*
 * Turns the lane, run, panorama and sheet models into a plain value for the passes area, keeping
 * nothing between calls. state() tests for the panorama render first, then for the lane list, and
 * falls back to the single lane. Both lane forms take their rows from rows(), where progress text
 * goes through progressLine() and then line(); a lane block afterwards cuts its rows to the step
 * reached.
 */
#include "app/views/mainwindow/PassBars.hpp"

#include <variant>

#include "foundation/ProgressText.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/PanoramaModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/StatusModel.hpp"

namespace ferrow::PassBars {

namespace {

// Keeps the rule that StepRow::info is never empty.
std::string line(std::string text) { return text.empty() ? " " : text; }

// The shortened progress line. Only a progress line ("62%   118.4MB/s
// ETA 0:00:41") is taken apart into words; a sentence such as "✓ Upload
// complete — checksum verified on S3 · footage" is shown as it stands,
// with the files count after it.
std::string progressLine(const std::string& info, const std::string& overall) {
    const std::string firstWord = info.substr(0, info.find(' '));
    // Empty info also leaves here, so the code below always has a sentence to show. "62%
    // 118.4MB/s" has the first word "62%" and is shortened; "✓ Upload complete" has "✓" and is
    // kept whole.
    if (info.empty() || firstWord.ends_with("%")) return ProgressText::minimalLine(info, overall);
    const std::string files = ProgressText::minimalLine("", overall);
    return files.empty() ? info : info + "  ·  " + files;
}

}  // namespace

ThemeColor dotColor(HUD::DotColor color) {
    switch (color) {
        case HUD::DotColor::orange: return Theme::dot::orange;
        case HUD::DotColor::green: return Theme::dot::green;
        case HUD::DotColor::yellow: return Theme::dot::yellow;
        case HUD::DotColor::empty: break;
    }
    return Theme::system::gray.withOpacity(0.35);
}

std::vector<StepRow> rows(const LaneState& lane, const std::vector<std::string>& titles, bool compact) {
    const ThemeColor tint = lane.isFuji ? Theme::fuji : Theme::sky;
    // Always three rows, whatever the lane's step, since callers index and cut them; titles must
    // hold at least three entries.
    std::vector<StepRow> r(3);
    // A cloud line takes over the first row, bar included, and that bar is never indeterminate.
    if (!lane.cloudLine.empty()) {
        r[0] = {titles[0], line(lane.cloudLine), lane.cloudFraction, false, tint, compact};
    } else {
        r[0] = {titles[0], line(progressLine(lane.p1Info, lane.overallLabel)), lane.p1Fraction,
                lane.p1Indeterminate, tint, compact};
    }
    r[1] = {titles[1], line(lane.p2Label), lane.p2Fraction, lane.p2Indeterminate, tint, compact};
    r[2] = {titles[2], line(progressLine(lane.p3Info, lane.p3OverallLabel)), lane.p3Fraction,
            lane.p3Indeterminate, tint, compact};
    return r;
}

State state(const LanesModel& lanes, const StatusModel& status, const PanoramaModel& panorama,
            const SheetsModel& sheets, const std::string& destination) {
    State s;
    if (status.activeRuns() == 0 && panorama.viewing() && lanes.size() < 2) {
        s.form = Form::renderProgress;
        return s;
    }
    if (lanes.size() >= 2) {
        s.form = Form::laneList;
        const auto dots = lanes.dotColors();
        for (std::size_t i = 0; i < lanes.size(); ++i) {
            const LaneState& lane = lanes.all()[i];
            LaneBlock b;
            b.id = lane.id;
            // The dot list has its own length: a lane past its end gets the faint gray dot.
            b.dot = dotColor(i < dots.size() ? dots[i] : HUD::DotColor::empty);
            // A number below 1 counts as unset and the position stands in: index 1 gives "Lane 2".
            const int number = lane.number >= 1 ? lane.number : static_cast<int>(i) + 1;
            b.header = "Lane " + std::to_string(number) + " · " + lane.cardName;
            b.finished = lane.finished;
            auto all = rows(lane, ProgressText::minimalTitles(lane.sourceNoun(), destination), true);
            // Step 0 or 1 shows one row, step 2 two, step 3 and above three, so the resize below
            // only ever shrinks.
            const std::size_t shown = lane.step >= 3 ? 3 : lane.step == 2 ? 2 : 1;
            all.resize(shown);
            b.rows = std::move(all);
            s.blocks.push_back(std::move(b));
        }
        return s;
    }
    s.form = Form::single;
    // A folder chosen in the folder-card sheet is not copied before the
    // pilot confirms it: until then its run waits for the pilot.
    const bool folderAwaitsPilot = lanes.empty() && status.activeRuns() == 0 && sheets.shown() &&
                                   std::holds_alternative<FirstRunSheet::FolderCard>(*sheets.shown());
    const LaneState lane = lanes.current();
    s.single = rows(lane, ProgressText::minimalTitles(folderAwaitsPilot ? "folder" : lane.sourceNoun(), destination),
                    false);
    // Comes after rows(), whose first info text it replaces; the bar keeps the lane's values.
    if (folderAwaitsPilot) s.single[0].info = "Waiting for you — nothing is copied until you confirm the folder";
    return s;
}

}  // namespace ferrow::PassBars
