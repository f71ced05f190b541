#pragma once
// The controls block above the passes: the cache-drive row with the action
// buttons, the pilot notice and the caching row.

#include <optional>
#include <string>
#include <vector>

#include "app/models/Theme.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/StorageModel.hpp"
#include "app/models/WindowModel.hpp"

namespace ferrow::Controls {

inline constexpr int adjustClockFromSeconds = 900;  // a clock 15 minutes off

struct State {
    std::vector<std::string> stagingEntries;  // the cache-drive picker's labels
    std::string stagingSelection;
    std::string snoozeLabel;  // empty: not shown
    bool adjustClock = false;
    std::string snoozeButton;  // "Snooze" / "Cancel Snooze"
    bool pinned = false;
    std::string pinTooltip;
    std::optional<std::string> pilotNotice;
    std::string caching;  // "Active" / "Inactive"
    ThemeColor cachingColor;
    std::optional<std::string> deliveryButton;  // none: absent
    std::string sourceKind;
    std::string cardName;

    bool operator==(const State&) const = default;
};

[[nodiscard]] State state(const StorageModel& storage, const StatusModel& status, const WindowModel& window,
                          const LanesModel& lanes);

inline constexpr const char* stagingTooltip =
    "Where each card is read first and checked. With Accelerated Caching on, that copy is also kept as your local "
    "copy until you confirm delivery.";
inline constexpr const char* adjustClockTooltip = "This device's clock is off. Opens the Help page on setting its time.";
inline constexpr const char* cardHealthTooltip = "History and health of every card Ferrow has read.";
inline constexpr const char* cachingTooltip =
    "The cached copy is kept as your local copy until you confirm delivery. Change it in Settings ▸ General.";

}  // namespace ferrow::Controls
