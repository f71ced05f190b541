#pragma once
// The passes area: the panorama render progress, one block per lane when
// two or more cards are in the window, or the current lane's three steps.

#include <cstdint>
#include <string>
#include <vector>

#include "app/models/HUDStatus.hpp"
#include "app/models/LaneState.hpp"
#include "app/models/Theme.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/PanoramaModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/StatusModel.hpp"

namespace ferrow::PassBars {

enum class Form { renderProgress, laneList, single };

// One step: title, bar and info line.
struct StepRow {
    std::string title;
    std::string info;  // never empty: an empty line is a single space
    double fraction = 0;
    bool indeterminate = false;
    ThemeColor tint;
    bool compact = false;

    bool operator==(const StepRow&) const = default;
};

struct LaneBlock {
    std::uint64_t id = 0;  // the lane's identity
    ThemeColor dot;
    std::string header;  // "Lane 2 · CARD_A"
    bool finished = false;
    std::vector<StepRow> rows;

    bool operator==(const LaneBlock&) const = default;
};

struct State {
    Form form = Form::single;
    std::vector<StepRow> single;   // the single-lane form: three rows
    std::vector<LaneBlock> blocks; // the lane list

    bool operator==(const State&) const = default;
};

inline constexpr double stepSpacing = 14;     // between the single form's rows
inline constexpr double blockSpacing = 10;    // between lane blocks
inline constexpr double blockHeaderHeight = 20;

// The dot colour of a lane position.
[[nodiscard]] ThemeColor dotColor(HUD::DotColor color);

// `destination` names the destination in the upload step's title ("your
// destination" when none is set).
[[nodiscard]] State state(const LanesModel& lanes, const StatusModel& status, const PanoramaModel& panorama,
                          const SheetsModel& sheets, const std::string& destination);

// The three rows of one lane with the given titles (all three; a lane
// block shows only as many as its step asks).
[[nodiscard]] std::vector<StepRow> rows(const LaneState& lane, const std::vector<std::string>& titles, bool compact);

}  // namespace ferrow::PassBars
