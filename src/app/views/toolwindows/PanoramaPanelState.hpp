#pragma once
// What the panorama panel shows: one tab per panorama set the queue knows,
// and for the set in front either its row of previews (one per projection)
// or the list of the full-resolution renders picked for it. A function of
// the panorama model and the panel's own choices (the tab, the per-set list
// mode): tile counts, previews and saved renders are the model's reading of
// the folders, never the disk's.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/models/Theme.hpp"
#include "app/models/PanoramaModel.hpp"
#include "postprocess/PanoramaQueue.hpp"

namespace ferrow {

// The panel's own state: the tab last clicked, and the sets shown as their
// list of picked renders. Both start empty each time the panel is shown.
struct PanoramaPanelChoice {
    std::string selected;
    std::set<std::string> queueMode;
};

struct PanoTab {
    std::string name;     // the set's folder name, also the tooltip
    std::string caption;  // "103512 · 27 tiles"
    ThemeColor dot;
    bool current = false;
    bool operator==(const PanoTab&) const = default;
};

struct PanoCell {
    enum class Mark { none, failed, done, waiting };
    std::string projection;
    std::optional<std::string> preview;  // the preview picture; none while rendering
    bool viewed = false;
    Mark mark = Mark::none;  // the phase of the projection's first export
    bool tinted = false;     // the caption in the sky colour (the projection has exports)
    bool enabled = false;
    std::string tooltip;
    bool operator==(const PanoCell&) const = default;
};

struct PanoPickedRow {
    std::string id;
    std::string title;  // "spherical · DNG"
    PanoramaQueue::ExportPhase phase = PanoramaQueue::ExportPhase::queued;
    std::string text;   // "number 1 in line", "rendering", "saved", or the failure
    double progress = 0;
    std::string file;   // the saved file, for "Open" and showing it
    bool fileExists = false;
    bool operator==(const PanoPickedRow&) const = default;
};

struct PanoramaPanelState {
    std::vector<PanoTab> tabs;
    bool empty = false;  // "No panoramas yet."
    std::optional<PanoramaQueue::SetState> current;
    bool picked = false;
    std::string modeText;
    std::string modeButton;
    bool modeButtonEnabled = false;
    std::vector<PanoCell> cells;
    std::vector<PanoPickedRow> rows;
    std::string notice;  // shown with "Settings…" when not empty
    // The one projection of a set that offers only one, to view at once
    // when nothing is viewed.
    std::optional<PanoramaModel::Viewing> viewNow;
};

namespace PanoramaPanelView {

inline constexpr const char* emptyText = "No panoramas yet.";

[[nodiscard]] ThemeColor color(PanoramaQueue::Phase phase);
// The tab caption: the set's time and its tile count, or the time and the
// place when the folder holds no tiles (or was not read yet); a name of
// fewer than five pieces is its own caption.
[[nodiscard]] std::string shortName(const std::string& name, int tiles);

// A set whose folder was not read yet offers no preview cells until it is.
[[nodiscard]] PanoramaPanelState state(const PanoramaModel& panorama, const PanoramaPanelChoice& choice);

}  // namespace PanoramaPanelView

}  // namespace ferrow
