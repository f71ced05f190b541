/*
 * Fills the sheets' core actions with closures that copy what they need, so they may outlive both
 * the call and its SheetPlaces. The preferences store is one object shared by the closures that
 * read or write settings, while the fleet registry is built again on each use.
 */
#include "app/views/dialogs/SheetDefaults.hpp"

#include <chrono>

#include "destinations/StorageArea.hpp"
#include "destinations/UploadConfig.hpp"
#include "foundation/JSONFileStore.hpp"
#include "identity/FleetRegistryStore.hpp"
#include "identity/LaneDevices.hpp"
#include "metadata/ToolSearch.hpp"
#include "metadata/clock/MacClock.hpp"

namespace ferrow {

namespace {
constexpr std::string_view overlayName = "fleet-registry-overlay.zsh";
constexpr std::string_view quietKey = "avata_settings_quiet";
}  // namespace

void fillCoreSheetActions(SheetActions& actions, const SheetPlaces& places) {
    // Without a settings folder the preferences are kept in the support folder, beside the
    // registry overlay.
    const auto prefs = std::make_shared<JSONFileStore>(JSONFileStore::preferences(places.settings.empty() ? places.support : places.settings));
    const std::filesystem::path overlay = places.support / overlayName;

    // A registry view built afresh for each loading.
    const auto store = [places, overlay] {
        // The pilot ID is asked for at each build, so a change of pilot reaches the next view;
        // without a function the author is an empty string.
        return FleetRegistryStore(places.systemRegistry, overlay, std::nullopt, places.registry,
                                  places.pilotID ? places.pilotID() : std::string());
    };
    actions.fleetDevices = [store] { return LaneDevices::group(store().merged()); };
    actions.seenSerials = [prefs, places, store] { return LaneDevices::seenSerials(*prefs, places.logs, store()); };
    actions.exiftool = [] { return ToolSearch::forProcess("exiftool").find("exiftool"); };
    actions.networkClockOffset = [] { return ClockCheck::macClockOffset(std::chrono::system_clock::now()); };
    actions.localCopyFolder = places.localCopyFolder;
    actions.cloudSynced = [home = places.home](const std::string& folder) {
        return StorageArea::isICloudSynced(folder, home, std::nullopt);
    };
    actions.logsFolder = [logs = places.logs.string()] { return logs; };
    actions.uploadSummary = [prefs] { return UploadConfig::from(prefs->load()).methodSummary(); };
    // The settings are loaded at each call, so a change made by setAvataQuiet shows at once; with
    // no value stored the answer is false.
    actions.avataQuiet = [prefs] { return prefs->load().getBool(quietKey).value_or(false); };
    actions.setAvataQuiet = [prefs](bool quiet) {
        return prefs->update([quiet](JSONObject& o) { o.set(quietKey, JSONValue(quiet)); });
    };
}

}  // namespace ferrow
