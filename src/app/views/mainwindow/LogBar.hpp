#pragma once
// The log bar under the passes (the newest log line and the tray buttons)
// and the colours of log lines by tag, in the bar and in the tray's pane.

#include <optional>
#include <string>

#include "app/models/Theme.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/WindowModel.hpp"

namespace ferrow::LogBar {

// "ok" green, "fail" red, "info" the secondary colour, else the primary one.
[[nodiscard]] ThemeColor tagColor(const std::string& tag);

struct State {
    std::optional<std::string> line;  // the newest log line; none: an empty log
    ThemeColor lineColor;
    // The button that switches the tray between the log and a tool panel:
    // "Log", "Stabilizing" or "Panoramas"; none unless a panel is open in
    // the open tray.
    std::optional<std::string> panelButton;
    std::string trayButton;  // "Show Log ▴" / "Hide Log ▾"

    bool operator==(const State&) const = default;
};

[[nodiscard]] State state(const LogModel& log, const WindowModel& window);
// A message of several lines as the bar's one line: each line break, with
// the blanks round it, becomes one space.
[[nodiscard]] std::string oneLine(const std::string& text);

inline constexpr double logPoints = 11;  // log text: monospaced at 11

}  // namespace ferrow::LogBar
