#pragma once
// The running summary of a session's current pass, folded from the events it
// posts, from which the session writes a "progress" record to its JSON-lines
// log at most once every 15 s.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/records/EngineEvent.hpp"
#include "engine/records/LogFields.hpp"

namespace ferrow {

class LiveProgress {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    static constexpr std::chrono::seconds interval{15};

    struct Snapshot {
        int pass = 0;  // 0 none yet, 1, 2 or 3
        int pct = 0;
        std::string speedText;
        std::string eta;
        int done = 0;
        int total = 0;
        double fraction = 0;
        TimePoint lastEmit = TimePoint::min();
    };

    // Folds the event in; returns the fields of a "progress" record when one
    // is due, else none. Fold, test and the update of the emit time are one
    // step, so two threads never both emit for the same interval.
    std::optional<LogFields> note(const EngineEvent& event, TimePoint now);

    Snapshot snapshot() const;

    // Megabytes (10^6 bytes) per second from a speed text such as
    // "87.34MB/s", "950kB/s" or "1.5GB/s"; none when the text holds no speed.
    static std::optional<double> megabytesPerSecond(std::string_view text);

private:
    mutable std::mutex lock_;
    Snapshot s_;
};

}  // namespace ferrow
