// The log tray and status panel switches, and the window pin.

#include "app/shell/AppModel.hpp"

namespace ferrow {

namespace {
constexpr std::string_view pinKey = "window_pinned";
constexpr std::string_view trayKey = "log_tray_open";
constexpr std::string_view statusPanelKey = "show_status_panel";
}  // namespace

bool AppModel::updatePrefs(const JSONFileStore::Mutation& mutation) {
    if (paths.support.empty()) return false;
    return prefs().update(mutation);
}

JSONObject AppModel::loadPrefs() const {
    if (paths.support.empty()) return {};
    return prefs().load();
}

void AppModel::setLogTray(bool open) {
    logTrayOpen = open;
    (void)updatePrefs([open](JSONObject& p) { p.set(trayKey, JSONValue(open)); });
    if (windowControl) windowControl->applyLayout(false);
}

void AppModel::setShowStatusPanel(bool show) {
    showStatusPanel = show;
    (void)updatePrefs([show](JSONObject& p) { p.set(statusPanelKey, JSONValue(show)); });
    if (windowControl) windowControl->applyLayout(false);
}

void AppModel::loadPin() {
    windowPinned = loadPrefs().getBool(pinKey).value_or(false);
    if (windowPinned) showWindow();
}

void AppModel::togglePin() {
    windowPinned = !windowPinned;
    const bool pinned = windowPinned;
    (void)updatePrefs([pinned](JSONObject& p) { p.set(pinKey, JSONValue(pinned)); });
    if (pinned) showWindow();
    else if (activeRuns == 0) scheduleHide();
}

}  // namespace ferrow
