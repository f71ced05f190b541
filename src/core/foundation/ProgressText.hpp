#pragma once
// Texts of the "minimal" progress display and the two display styles.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

enum class ProgressStyle { minimal, comprehensive };

// "minimal" / "comprehensive".
std::string_view rawValue(ProgressStyle style);
std::optional<ProgressStyle> progressStyle(std::string_view raw);

namespace ProgressStyleKeys {
// Preference keys: whether the status panel is shown, and whether the log
// tray opens when offloads start.
inline constexpr std::string_view statusPanelKey = "show_status_panel";
inline constexpr std::string_view openLogKey = "open_log_on_start";
}  // namespace ProgressStyleKeys

namespace ProgressText {

// One lane's progress in the minimal style: the words of `info` up to
// "ETA", the remaining time, and `overall` without its "Overall: " label,
// joined with "  ·  ".
std::string minimalLine(std::string_view info, std::string_view overall);

// The three step titles.
std::vector<std::string> minimalTitles(std::string_view source, std::string_view destination);
// The titles for source "card" and destination "your destination".
std::vector<std::string> minimalTitles();

}  // namespace ProgressText

}  // namespace ferrow
