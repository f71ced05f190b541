/*
 * Turns the exports of the viewed panorama into the render block's texts, bar and file rows. The
 * first export in the list drives the status, the bar and the start button, while each finished
 * one gets a row, so a new render can show its progress above files saved earlier. Files and
 * applications are looked up through `environment`, whose functions may be left unset.
 */
#include "app/views/mainwindow/PanoramaProgress.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/PanoramaModel.hpp"

namespace ferrow::PanoramaProgress {

std::string statusText(const std::optional<PanoramaQueue::ExportState>& viewed) {
    std::string text;
    if (!viewed) text = "Press Render Full Resolution Projection to start.";
    else if (viewed->phase == PanoramaQueue::ExportPhase::queued)
        text = "Number " + std::to_string(viewed->position) + " in line";
    else if (viewed->phase == PanoramaQueue::ExportPhase::done) text = "Finished — saved:";
    else text = viewed->detail;
    return text.empty() ? " " : text;
}

State state(const PanoramaModel& panorama, const LanesModel& lanes, const Environment& environment) {
    State s;
    const auto exports = panorama.viewedExports();
    // The list may be empty, and `front` needs an element; the lines below therefore test `viewed`
    // before reading it.
    const std::optional<PanoramaQueue::ExportState> viewed =
        exports.empty() ? std::nullopt : std::optional(exports.front());
    using Phase = PanoramaQueue::ExportPhase;
    const auto& viewing = panorama.viewing();
    // Offered before the first export and again after a failed one, but not while one is queued,
    // rendering or done.
    s.startButton = viewing && (!viewed || viewed->phase == Phase::failed);
    s.title = "Rendering " + (viewing ? viewing->projection : std::string()) + " at full resolution";
    s.indeterminate = viewed && viewed->phase == Phase::queued;
    s.fraction = viewed ? viewed->progress : 0;
    s.tint = lanes.current().isFuji ? Theme::fuji : Theme::sky;
    s.status = statusText(viewed);
    for (const auto& e : exports) {
        if (e.phase != Phase::done) continue;
        FileRow row;
        row.path = e.detail;
        // Calling an empty `std::function` throws, so it is tested first. Without `exists` the
        // file counts as gone and the row is disabled.
        row.enabled = environment.exists && environment.exists(e.detail);
        row.text = row.enabled ? e.detail : "File no longer at " + e.detail;
        const auto app = environment.appName ? environment.appName(e.detail) : std::nullopt;
        row.openButton = "Open in " + app.value_or("Default App");
        s.files.push_back(std::move(row));
    }
    return s;
}

}  // namespace ferrow::PanoramaProgress
