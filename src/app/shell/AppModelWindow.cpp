// The log tray and status panel switches, the window pin, and the clock
// help the main window offers.

#include <algorithm>

#include "app/shell/AppModel.hpp"
#include "cards/DroneIcon.hpp"
#include "metadata/clock/ClockHelp.hpp"

namespace ferrow {

namespace {
constexpr std::string_view pinKey = "window_pinned";
}  // namespace

// Shows the window when pinned, unlike restoreWindowPreferences, which only sets the state.
void AppModel::loadPin() {
    window_.setPinned(prefs_.load().getBool(pinKey).value_or(false));
    if (window_.pinned()) showWindow();
}

void AppModel::restoreWindowPreferences() {
    const JSONObject prefs = prefs_.load();
    // The log tray starts closed whatever was saved.
    window_.setLogTray(false);
    settings_.loadStatusPanel(prefs);
    window_.setPinned(prefs.getBool(pinKey).value_or(false));
}

void AppModel::togglePin() {
    const bool pinned = !window_.pinned();
    window_.setPinned(pinned);
    savePrefs([pinned](JSONObject& p) { p.set(pinKey, JSONValue(pinned)); });
    if (pinned) showWindow();
    else if (status_.activeRuns() == 0) scheduleHide();
}

void AppModel::openClockHelp() {
    if (!windowControl_) return;
    const std::vector<LaneState>& lanes = lanes_.all();
    const auto unfinished = std::find_if(lanes.begin(), lanes.end(), [](const LaneState& l) { return !l.finished; });
    // The first unfinished lane is preferred, then the first lane of all. With no lanes the topic
    // is chosen from an empty family, shortcode and model.
    const LaneState* lane = unfinished != lanes.end() ? &*unfinished : (lanes.empty() ? nullptr : &lanes.front());
    std::optional<std::string_view> family;
    std::string shortcode, model;
    if (lane) {
        // The family can stay unset for an unknown drone; shortcode and model are still passed on.
        if (const auto f = DroneIcon::family(lane->droneShortcode, lane->droneModel, lane->droneRole)) family = rawValue(*f);
        shortcode = lane->droneShortcode;
        model = lane->droneModel;
    }
    windowControl_->openHelp(ClockHelp::topicID(family, shortcode, model));
}

}  // namespace ferrow
