#pragma once
// What the Stabilize panel shows: the stabilising queue clip by clip (the
// renders first, then the waiting clips, then the finished ones newest
// first), its status and pause switch, and the block of 360° files waiting
// for the 360 studio. A pure function of one queue snapshot and the model's
// fields; the widget takes a new snapshot every second.

#include <optional>
#include <string>
#include <vector>

#include "app/models/Theme.hpp"
#include "postprocess/GyroflowQueue.hpp"

namespace ferrow {

struct StabilizePanelInput {
    std::vector<GyroflowQueue::Job> jobs;  // the snapshot, in queue order
    std::string status;                    // the model's one-line status
    bool paused = false;
    int offloadsBusy = 0;
    std::vector<std::string> studioPending;
    bool studioFound = false;  // the 360 studio is installed
};

struct StabilizeRow {
    std::string id;
    std::string name;  // the result file's name
    ThemeColor colour;
    std::string status;
    std::optional<double> bar;  // the progress bar's value, for renders and done jobs
    bool operator==(const StabilizeRow&) const = default;
};

struct StabilizePanelState {
    std::string title;
    std::string status;
    std::string pauseLabel;  // "Pause" or "Resume"
    bool pauseSets = true;   // what the pause button passes to setGyroflowPaused
    bool showStudio = false;
    std::string studioCount;
    std::string studioNote;
    bool studioOpenEnabled = false;
    std::vector<StabilizeRow> rows;
    bool showNothing = false;  // "Nothing is being stabilized."
};

namespace StabilizePanelView {

inline constexpr const char* nothingText = "Nothing is being stabilized.";

// The jobs in display order: rendering, then queued (both in queue order),
// then the finished ones in reverse queue order.
[[nodiscard]] std::vector<GyroflowQueue::Job> ordered(const std::vector<GyroflowQueue::Job>& jobs);
// " · about 90 s left", " · about 2 min left", or "" without a usable value.
[[nodiscard]] std::string eta(std::optional<double> seconds);
[[nodiscard]] std::string text(const GyroflowQueue::Job& job, bool paused, int offloadsBusy);
[[nodiscard]] ThemeColor color(const GyroflowQueue::Job& job, bool paused);

[[nodiscard]] StabilizePanelState state(const StabilizePanelInput& input);

}  // namespace StabilizePanelView

}  // namespace ferrow
