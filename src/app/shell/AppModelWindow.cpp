// The log tray and status panel switches, and the window pin.

#include "app/shell/AppModel.hpp"

namespace ferrow {

namespace {
constexpr std::string_view pinKey = "window_pinned";
constexpr std::string_view trayKey = "log_tray_open";
constexpr std::string_view statusPanelKey = "show_status_panel";
}  // namespace

void AppModel::loadPin() {
    windowPinned = loadPrefs().getBool(pinKey).value_or(false);
    if (windowPinned) showWindow();
}

void AppModel::restoreWindowPreferences() {
    const JSONObject prefs = loadPrefs();
    logTrayOpen = false;
    showStatusPanel = prefs.getBool(statusPanelKey).value_or(false);
    windowPinned = prefs.getBool(pinKey).value_or(false);
}

void AppModel::togglePin() {
    windowPinned = !windowPinned;
    const bool pinned = windowPinned;
    (void)updatePrefs([pinned](JSONObject& p) { p.set(pinKey, JSONValue(pinned)); });
    if (pinned) showWindow();
    else if (activeRuns == 0) scheduleHide();
}

}  // namespace ferrow
