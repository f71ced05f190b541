#pragma once
// The "LIVE STATUS" panel: one line per live fact about the current card,
// the destination, the clocks and the pilot, rebuilt once a second.

#include <string>
#include <vector>

#include "app/mainwindow/Theme.hpp"
#include "app/shell/AppModel.hpp"

namespace ferrow::StatusPanel {

// One line of the panel.
struct HUDRow {
    std::string id;  // a fixed key: "sources", "pano", "lens", …
    std::string label;
    std::string text;
    LocalCopy::HUDColor color = LocalCopy::HUDColor::gray;
    std::string suffix;  // shown after two spaces, in orange

    bool operator==(const HUDRow&) const = default;
};

// The display colour of a row colour.
[[nodiscard]] ThemeColor color(LocalCopy::HUDColor color);

// The rows the model can tell by itself, in the panel's order: sources,
// panoramas, lane, lens, duplicates, clock, session and pilot. The shell
// may give the window a fuller source of rows.
[[nodiscard]] std::vector<HUDRow> rows(const AppModel& model, AppModel::TimePoint now);

inline constexpr double labelWidth = 78;
inline constexpr double valueWidth = 250;
inline constexpr double padding = 10;

}  // namespace ferrow::StatusPanel
