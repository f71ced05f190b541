#pragma once
// The "LIVE STATUS" panel: one line per live fact about the current card,
// the destination, the clocks and the pilot, rebuilt at every draw.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/models/HUDStatus.hpp"
#include "app/models/Theme.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/PanoramaModel.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/StorageModel.hpp"
#include "app/base/MainQueue.hpp"

namespace ferrow::StatusPanel {

// One line of the panel.
struct HUDRow {
    std::string id;  // a fixed key: "sources", "pano", "lens", …
    std::string label;
    std::string text;
    LocalCopy::HUDColor color = LocalCopy::HUDColor::gray;
    std::string suffix;  // shown after two spaces, in orange
    // Shorter forms of the text, tried in order where the text does not fit.
    std::vector<std::string> shorter;

    bool operator==(const HUDRow&) const = default;
};

// The display colour of a row colour.
[[nodiscard]] ThemeColor color(LocalCopy::HUDColor color);

// The panel's rows in display order: sources, endpoint and reach (while a
// destination can be probed or a probe result is known), panoramas (while
// a set has a dot), upload method, lane, lens, cache, kept copy, card
// health, duplicates and clock (when known), session and pilot. The Cache
// and Kept copy rows measure their disks at most every 15 s (the storage
// model keeps them); "card-health.json" is read in the background as the
// card's run moves on (the status model keeps the line); the preferences are
// read at every call.
[[nodiscard]] std::vector<HUDRow> rows(const LanesModel& lanes, const StatusModel& status, const PanoramaModel& panorama,
                                     const StorageModel& storage, const PrefsModel& prefs,
                                     const std::filesystem::path& support, MainQueue::TimePoint now);

// A clock line in words: the check's finding codes ("date_future", …)
// written as the pilot reads them.
[[nodiscard]] std::string clockWords(std::string text);

// A card's history from "card-health.json" in the support folder: none
// without an entry (or the file); values of another JSON type count as
// absent, and non-numbers among the speed samples are skipped.
[[nodiscard]] std::optional<HUD::CardHealthRecord> cardHealthRecord(const std::filesystem::path& support,
                                                                  const std::string& card);

inline constexpr double labelWidth = 78;
inline constexpr double valueWidth = 250;
inline constexpr double padding = 10;

}  // namespace ferrow::StatusPanel
