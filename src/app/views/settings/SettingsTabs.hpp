#pragma once
// The rows of each Settings tab (titles, captions, what each reads and what
// each calls), and what each tab shows: pure functions of the models they
// read, the actions, the bridge and the preferences as they were read when
// the tab came into view.

#include <optional>
#include <string>
#include <vector>

#include "app/models/PrefsModel.hpp"
#include "app/models/ProgramSearch.hpp"
#include "app/models/SettingsModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/StorageModel.hpp"
#include "app/views/settings/SettingsActions.hpp"
#include "app/views/settings/SettingsBridge.hpp"
#include "app/views/settings/SettingsRows.hpp"
#include "app/views/settings/SettingsText.hpp"
#include "foundation/JSONValue.hpp"

namespace ferrow {

namespace SettingsTabs {

// ---- rows ----------------------------------------------------------------------
// General, the switches of its third section in order; the two update rows
// only while an updater exists (never on Linux).
// The rows keep references to the models they read and write: the models
// outlive them.
[[nodiscard]] std::vector<PrefToggle> generalSwitches(const PrefsModel& prefs, const SettingsModel& settings,
                                                      const SettingsActions& actions);
// Checks: the four safety switches.
[[nodiscard]] std::vector<PrefToggle> checksRows(const PrefsModel& prefs, SettingsModel& settings,
                                                 const SettingsActions& actions);
// Panoramas: "Render panorama previews", "Fast previews (recommended)",
// "Pause rendering"; then "Keep Ferrow open to choose panoramas".
[[nodiscard]] std::vector<PrefToggle> panoramaRows(const PrefsModel& prefs, SettingsBridge& bridge);
[[nodiscard]] PrefToggle keepOpenRow(const PrefsModel& prefs, SettingsBridge& bridge);
// FPV: "Stabilize automatically", "Show the progress panel"; then
// "Pause stabilizing"; then the drone-link warning and its two one-shot rows.
[[nodiscard]] std::vector<PrefToggle> stabilizeRows(const PrefsModel& prefs, SettingsBridge& bridge);
[[nodiscard]] PrefToggle stabilizePauseRow(SettingsBridge& bridge);
[[nodiscard]] PrefToggle slowLinkRow(const PrefsModel& prefs, const SettingsActions& actions);
[[nodiscard]] std::vector<ActionToggle> droneRows(const SettingsActions& actions);
// Advanced: the copy check and the four tools.
[[nodiscard]] PrefToggle verifyCopyRow(SettingsModel& settings);
[[nodiscard]] std::vector<ActionToggle> toolRows(const SettingsActions& actions);

// ---- what the tabs show ------------------------------------------------------------
// The Accelerated Caching switch: on or off as the model holds it; while its
// folder is tried in the background it waits, disabled, with "checking…"
// beside it, and flips only when the try answers.
struct CachingSwitch {
    bool on = false;
    bool enabled = true;
    std::string note;  // beside the switch; hidden when empty
    bool operator==(const CachingSwitch&) const = default;
};
[[nodiscard]] CachingSwitch cachingSwitch(bool on, bool checking);

struct GeneralView {
    std::vector<StagingChoice> staging;
    std::optional<int> stagingIndex;
    std::string notice;  // orange, under the menu; hidden when empty
    CachingSwitch accelerated;
    std::string delivery;
    std::optional<int> snoozeIndex;
    bool operator==(const GeneralView&) const = default;
};
[[nodiscard]] GeneralView general(const StorageModel& storage, const SettingsBridge& bridge, const JSONObject& prefs);

struct PanoramasView {
    SettingsText::Tinted renderer;
    std::string status;
    bool renderPreviewsEnabled = false;
    SettingsText::Tinted exportFolder;
    std::optional<int> format;
    std::string openWith;
    bool resetVisible = false;
    std::string notice;
    bool operator==(const PanoramasView&) const = default;
};
[[nodiscard]] PanoramasView panoramas(const SettingsBridge& bridge, const JSONObject& prefs);

// An outside renderer's status row: "Checking…" until the first search for
// it has answered, then found (its version) or not.
[[nodiscard]] SettingsText::Tinted rendererStatus(const RendererView& renderer);
// The help topic that tells how to install the panorama renderer.
inline constexpr const char* panoramaHelpTopic = "panoramas";

struct FPVView {
    SettingsText::Tinted renderer;
    std::string status;
    bool stabilizeEnabled = false;
    bool cameraSettingsEnabled = false;
    std::optional<int> look;
    std::string notice;
    bool operator==(const FPVView&) const = default;
};
[[nodiscard]] FPVView fpv(const SettingsBridge& bridge, const JSONObject& prefs);

struct StudioView {
    SettingsText::Tinted status;
    bool linkVisible = false;
    bool operator==(const StudioView&) const = default;
};
// What the search for the studio (run in the background when the tab comes
// into view) has answered: "Checking…" until its first answer.
inline constexpr const char* studioChecking = "Checking…";
[[nodiscard]] StudioView studio(const ProgramSearch& search);

struct AdvancedView {
    std::string pilotID;
    std::string destination;
    std::string version;
    bool operator==(const AdvancedView&) const = default;
};
[[nodiscard]] AdvancedView advanced(const StatusModel& status);

}  // namespace SettingsTabs
}  // namespace ferrow
