#pragma once
// What the placeholder main window shows, computed from the model: the
// status line, one line per lane, the open question and the log's last
// lines. Pure, so it is tested without a display; the window only applies it.

#include <string>
#include <vector>

#include "app/shell/AppModel.hpp"

namespace ferrow::PlaceholderView {

struct State {
    std::string title;
    std::string status;
    std::vector<std::string> lanes;  // "Lane 1 · CARD_A · copying"
    std::string question;            // empty: none open
    std::string countdown;           // the grace countdown, or empty
    std::vector<std::string> log;    // the last lines, oldest first
    bool snoozeVisible = false;
    std::string snoozeLabel;

    bool operator==(const State&) const = default;
};

inline constexpr std::size_t logLines = 12;

State state(const AppModel& model, AppModel::TimePoint now);

}  // namespace ferrow::PlaceholderView
