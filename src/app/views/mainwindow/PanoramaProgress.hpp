#pragma once
// The full-resolution render of the viewed panorama, shown in the passes
// area while no card runs: the start button, the progress block and one
// row per saved file.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/models/Theme.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/PanoramaModel.hpp"
#include "postprocess/PanoramaQueue.hpp"

namespace ferrow::PanoramaProgress {

struct FileRow {
    std::string path;
    std::string text;        // the path, or "File no longer at " + path
    std::string openButton;  // "Open in <app>" / "Open in Default App"
    bool enabled = false;    // the file still exists

    bool operator==(const FileRow&) const = default;
};

struct State {
    bool startButton = false;  // "Render Full Resolution Projection"
    std::string title;
    bool indeterminate = false;
    double fraction = 0;
    ThemeColor tint;
    std::string status;  // never empty: a single blank keeps the line
    std::vector<FileRow> files;

    bool operator==(const State&) const = default;
};

struct Environment {
    // Whether a file exists now.
    std::function<bool(const std::string& path)> exists;
    // The display name of the application that opens the file, none when
    // there is none.
    std::function<std::optional<std::string>(const std::string& path)> appName;
};

[[nodiscard]] std::string statusText(const std::optional<PanoramaQueue::ExportState>& viewed);

// The lanes give the tint (the current lane's).
[[nodiscard]] State state(const PanoramaModel& panorama, const LanesModel& lanes, const Environment& environment);

inline constexpr double redrawSec = 2;

}  // namespace ferrow::PanoramaProgress
