// The driver's progress lines: what the app's progress bar shows of a run,
// printed only when it moved and at most once a given time.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ProgressNotes.hpp"

namespace ferrow::driver {
namespace {

using std::chrono::milliseconds;

TEST(ProgressNotes, ALineComesWhenTheProgressMovedAndAtMostOnceASecond) {
    struct Step {
        int atMs;
        EngineEvent event;
        std::optional<std::string> line;
    };
    const std::vector<Step> steps{
        {0, EngineEvent{EngineEvent::Pass1Start{"/card/DCIM", "/staging"}}, std::nullopt},
        {0, EngineEvent{EngineEvent::FilePct{10, "60.0MB/s", "0:00:09"}}, "progress: SD1 — PASS 1 10% · 60.0MB/s"},
        // Too soon after the last line.
        {400, EngineEvent{EngineEvent::Overall{2000, 20000}}, std::nullopt},
        // A speed alone is no move.
        {1100, EngineEvent{EngineEvent::FilePct{10, "58.0MB/s", "0:00:09"}},
         "progress: SD1 — PASS 1 10% · 2000 of 20000 files · 58.0MB/s"},
        {2300, EngineEvent{EngineEvent::FilePct{10, "57.0MB/s", "0:00:08"}}, std::nullopt},
        {2400, EngineEvent{EngineEvent::Overall{6000, 20000}}, "progress: SD1 — PASS 1 10% · 6000 of 20000 files · 57.0MB/s"},
        {2500, EngineEvent{EngineEvent::Pass1Done{}}, std::nullopt},
        // The check's fraction, in whole percent.
        {2600, EngineEvent{EngineEvent::Pass2Start{}}, std::nullopt},
        {3500, EngineEvent{EngineEvent::Pass2Progress{0.256}}, "progress: SD1 — PASS 2 25%"},
        {4400, EngineEvent{EngineEvent::Pass2Progress{0.259}}, std::nullopt},
        {4600, EngineEvent{EngineEvent::Pass2Progress{1.0}}, "progress: SD1 — PASS 2 100%"},
        // A log line is no progress.
        {6000, EngineEvent{EngineEvent::Log{"PASS 2 ✓ — 0 deltas; copy verified", "ok"}}, std::nullopt},
    };
    ProgressNotes notes("SD1", milliseconds(1000));
    const auto start = ProgressNotes::Time{};
    for (const Step& step : steps) {
        EXPECT_EQ(notes.note(step.event, start + milliseconds(step.atMs)), step.line) << "at " << step.atMs << " ms";
    }
}

}  // namespace
}  // namespace ferrow::driver
