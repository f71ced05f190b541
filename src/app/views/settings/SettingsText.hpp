#pragma once
// The texts and choices the Settings tabs compute: snooze titles, segment
// mappings, status texts of outside applications, and the notice that sums up
// a stabilising request.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/JSONValue.hpp"

namespace ferrow::SettingsText {

// A text and whether it shows in orange (a notice, or a missing tool).
struct Tinted {
    std::string text;
    bool orange = false;
    bool operator==(const Tinted&) const = default;
};

// ---- snooze ------------------------------------------------------------------
inline constexpr int kSnoozeChoices[] = {15, 30, 60, 120, 240, 480};
// "15 minutes", "1 hour", "2 hours".
[[nodiscard]] std::string snoozeTitle(int minutes);
// "snooze_minutes" when it holds an integer, else 120.
[[nodiscard]] int snoozeStored(const JSONObject& prefs);
// The menu entry of a length; none when no entry has it (45).
[[nodiscard]] std::optional<int> snoozeIndex(int minutes);

// "Delivery", or "Delivery (3)" with copies waiting.
[[nodiscard]] std::string deliveryTitle(int pending);

// ---- segmented choices ---------------------------------------------------------
struct Segment {
    const char* title;
    const char* value;
};
inline constexpr Segment kExportFormats[] = {{"DNG", "dng"}, {"TIFF", "tiff"}, {"DNG and TIFF", "both"}};
inline constexpr Segment kLooks[] = {{"Smooth", "smooth"}, {"Rush", "rush"}, {"Both", "both"}};
// The segment holding a value; none for a value no segment has.
template <std::size_t N>
[[nodiscard]] std::optional<int> segmentIndex(const Segment (&segments)[N], const std::string& value) {
    for (std::size_t i = 0; i < N; ++i) {
        if (value == segments[i].value) return static_cast<int>(i);
    }
    return std::nullopt;
}
// A string key, else its default ("dng" for the format, "smooth" for the look).
[[nodiscard]] std::string stringOr(const JSONObject& prefs, std::string_view key, const std::string& fallback);

// ---- outside applications ---------------------------------------------------------
// "Not found on this computer" (orange) when missing, else the version or "installed".
[[nodiscard]] Tinted toolStatus(bool found, const std::optional<std::string>& version);
// "Get PanoVolo… (panovolo.example)": the link's title with the site's host.
[[nodiscard]] std::string linkTitle(const std::string& title, const std::string& url);

// ---- panoramas ------------------------------------------------------------------
// The export folder, or "Not chosen" in orange.
[[nodiscard]] Tinted exportFolderText(const std::string& path);
// "Automatic (the desktop's default app)", or the chosen application's file
// name with every ".app" removed.
[[nodiscard]] std::string openWithText(const std::string& path);

// ---- stabilising ------------------------------------------------------------------
// " Left out: 1 not a plain video file, 2 already stabilized." for the
// entries left out (name, reason): one item per reason with its count,
// sorted as text, counts included; empty when nothing was left out.
[[nodiscard]] std::string leftOutSummary(const std::vector<std::pair<std::string, std::string>>& skipped);
// "Nothing to stabilize." or "Queued 4 clip(s) for stabilizing.", then the
// left-out summary.
[[nodiscard]] std::string stabilizeNotice(int queued, const std::vector<std::pair<std::string, std::string>>& skipped);

// ---- advanced ----------------------------------------------------------------------
// The destination text, or "—" when it is empty.
[[nodiscard]] std::string destinationText(const std::string& destination);

}  // namespace ferrow::SettingsText
