#pragma once
// The progress a card's run posts (the copy's percent, files and speed, the
// check's fraction, the upload's percent), as the driver's own lines: what
// the app's progress bar shows, for a reader of the driver's output. A line
// comes only when the progress moved since the last one, and at most one a
// `every` (zero: each move).

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "engine/records/EngineEvent.hpp"
#include "engine/records/LiveProgress.hpp"

namespace ferrow::driver {

class ProgressNotes {
public:
    using Time = std::chrono::steady_clock::time_point;

    ProgressNotes(std::string card, std::chrono::milliseconds every);

    // Folds the event in; the line to print, when one is due. From any
    // thread.
    std::optional<std::string> note(const EngineEvent& event, Time now);

private:
    std::string card_;
    std::chrono::milliseconds every_;
    std::mutex lock_;
    LiveProgress folded_;
    std::string lastText_;
    std::optional<Time> lastAt_;
};

}  // namespace ferrow::driver
