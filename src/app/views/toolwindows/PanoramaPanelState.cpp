/*
 * Builds the panorama panel's whole content as one value, from the model and the user's choices.
 * state() first settles which set is in front, then makes the tabs and the mode texts, and finally
 * fills either the rows of picked renders or the preview cells, never both. The helpers turn queue
 * phases and folder names into the marks, colours and captions it uses. Nothing is stored between
 * calls, so a changed model shows only after state() is called again.
 */
#include "app/views/toolwindows/PanoramaPanelState.hpp"

#include <algorithm>

#include "foundation/ASCII.hpp"
#include "app/models/PanoramaModel.hpp"

namespace ferrow::PanoramaPanelView {

namespace {

// Empty pieces are dropped, so "a--b" gives two pieces and a text of separators alone gives none.
// With no separator left, end becomes the text's size and start moves past it, which ends the
// loop.
std::vector<std::string> pieces(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

PanoCell::Mark markOf(PanoramaQueue::ExportPhase phase) {
    switch (phase) {
        case PanoramaQueue::ExportPhase::failed: return PanoCell::Mark::failed;
        case PanoramaQueue::ExportPhase::done: return PanoCell::Mark::done;
        case PanoramaQueue::ExportPhase::queued:
        case PanoramaQueue::ExportPhase::rendering: return PanoCell::Mark::waiting;
    }
    return PanoCell::Mark::none;
}

PanoPickedRow pickedRow(const PanoramaModel& panorama, const PanoramaQueue::ExportState& e) {
    PanoPickedRow row;
    row.id = e.id;
    row.title = e.projection + " · " + ASCII::uppercased(e.format);
    row.phase = e.phase;
    row.progress = std::clamp(e.progress, 0.0, 1.0);
    switch (e.phase) {
        case PanoramaQueue::ExportPhase::queued: row.text = "number " + std::to_string(e.position) + " in line"; break;
        case PanoramaQueue::ExportPhase::rendering: row.text = "rendering"; break;
        case PanoramaQueue::ExportPhase::done: {
            row.text = "saved";
            row.file = e.detail;
            // An empty path counts as no file without asking the model.
            row.fileExists = !e.detail.empty() && panorama.renderExists(e.detail);
            break;
        }
        case PanoramaQueue::ExportPhase::failed: row.text = e.detail; break;
    }
    return row;
}

}  // namespace

ThemeColor color(PanoramaQueue::Phase phase) {
    switch (phase) {
        case PanoramaQueue::Phase::queued: return Theme::sky;
        case PanoramaQueue::Phase::rendering:
        case PanoramaQueue::Phase::done: return Theme::renderGreen;
        case PanoramaQueue::Phase::failed: return Theme::system::red;
        case PanoramaQueue::Phase::skipped: return Theme::renderOrange;
    }
    return Theme::sky;
}

// Example: "a-b-20260102_103512-field-x" has five pieces; the third splits at "_" and its last
// part, 103512, is the time. With 27 tiles the caption is "103512 · 27 tiles", with 0 it is
// "103512 · field".
std::string shortName(const std::string& name, int tiles) {
    const auto parts = pieces(name, '-');
    if (parts.size() < 5) return name;
    const auto dayAndTime = pieces(parts[2], '_');
    const std::string time = dayAndTime.empty() ? "" : dayAndTime.back();
    if (tiles >= 1) return time + " · " + std::to_string(tiles) + " tiles";
    return time + " · " + parts[3];
}

PanoramaPanelState state(const PanoramaModel& panorama, const PanoramaPanelChoice& choice) {
    PanoramaPanelState s;
    const auto& exports = panorama.exports();
    const auto& sets = panorama.sets();

    for (const auto& set : sets)
        if (!s.current && set.name == choice.selected) s.current = set;
    // A selection that is empty or names a set no longer listed falls back to the first set, so
    // current is missing only when there are no sets. The tab loop below relies on this when it
    // dereferences current.
    if (!s.current && !sets.empty()) s.current = sets.front();
    for (const auto& set : sets) {
        const auto* folder = panorama.folder(set.path);
        s.tabs.push_back(
            {set.name, shortName(set.name, folder ? folder->tiles : 0), color(set.phase), set.name == s.current->name});
    }
    s.empty = !s.current;
    s.notice = panorama.notice();
    if (!s.current) return s;

    const auto& set = *s.current;
    std::vector<PanoramaQueue::ExportState> mine;
    for (const auto& e : exports)
        if (e.set == set.name) mine.push_back(e);

    s.picked = choice.queueMode.contains(set.name);
    s.modeText = s.picked ? "Picked renders" : "Click a preview to see it larger";
    s.modeButton = s.picked ? "Show all previews" : "Show picked (" + std::to_string(mine.size()) + ")";
    // The way back to the previews is always open, while the list of picked renders can be entered
    // only when the set has at least one export.
    s.modeButtonEnabled = s.picked || !mine.empty();

    if (s.picked) {
        for (const auto& e : mine) s.rows.push_back(pickedRow(panorama, e));
        // Leaves before the cells are built, so viewNow stays empty too while the list is shown.
        return s;
    }
    const auto* folder = panorama.folder(set.path);
    if (!folder) return s;
    const auto projections = panorama.queue().projectionsFor(folder->tiles);
    for (const auto& projection : projections) {
        PanoCell cell;
        cell.projection = projection;
        cell.preview = panorama.preview(set.path, projection);
        cell.viewed = panorama.viewing() == PanoramaModel::Viewing{set.path, projection};
        // mine keeps the order of the model's exports, so the first match decides: a failed export
        // followed by a done one still marks the cell failed.
        const auto first = std::find_if(mine.begin(), mine.end(),
                                        [&](const PanoramaQueue::ExportState& e) { return e.projection == projection; });
        if (first != mine.end()) {
            cell.mark = markOf(first->phase);
            cell.tinted = true;
        }
        cell.enabled = cell.preview.has_value();
        cell.tooltip = cell.preview ? "Render " + projection + " at full resolution" : "Still rendering…";
        s.cells.push_back(std::move(cell));
    }
    // Anything being viewed, even from another set, holds this back.
    if (projections.size() == 1 && !panorama.viewing())
        s.viewNow = PanoramaModel::Viewing{set.path, projections.front()};
    return s;
}

}  // namespace ferrow::PanoramaPanelView
