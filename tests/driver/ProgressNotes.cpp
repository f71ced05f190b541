/*
 * Folds each engine event into one running state and, for progress events alone, renders a
 * snapshot as text that must pass two gates: changed, then due.
 */
#include "ProgressNotes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ferrow::driver {

ProgressNotes::ProgressNotes(std::string card, std::chrono::milliseconds every)
    : card_(std::move(card)), every_(every) {}

std::optional<std::string> ProgressNotes::note(const EngineEvent& event, Time now) {
    const bool progress = event.is<EngineEvent::FilePct>() || event.is<EngineEvent::Overall>() ||
                          event.is<EngineEvent::Pass2Progress>();
    std::lock_guard<std::mutex> guard(lock_);
    // The passes' starts and ends only reset what is folded.
    (void)folded_.note(event, std::chrono::system_clock::now());
    if (!progress) return std::nullopt;
    const LiveProgress::Snapshot s = folded_.snapshot();
    if (s.pass == 0) return std::nullopt;

    std::string text = "progress: " + card_ + " \u2014 PASS " + std::to_string(s.pass) + " ";
    if (s.pass == 2) {
        // Rounds down, so 0.256 gives 25% and 100% appears only at a full 1.0.
        text += std::to_string(static_cast<int>(std::floor(std::min(std::max(s.fraction, 0.0), 1.0) * 100))) + "%";
    } else {
        text += std::to_string(s.pct) + "%";
        if (s.total > 0) text += " \u00b7 " + std::to_string(s.done) + " of " + std::to_string(s.total) + " files";
    }
    // Moved: the pass, its percent or its files; a speed alone is no move.
    if (text == lastText_) return std::nullopt;
    // A line held back here is not remembered, so its text still counts as moved and the next
    // progress event after the wait can print it.
    if (lastAt_ && now - *lastAt_ < every_) return std::nullopt;
    // Stored before the speed is appended; otherwise each speed change would pass as a move.
    lastText_ = text;
    lastAt_ = now;
    if (s.pass != 2 && !s.speedText.empty()) text += " \u00b7 " + s.speedText;
    return text;
}

}  // namespace ferrow::driver
