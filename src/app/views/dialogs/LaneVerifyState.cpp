/*
 * Filters the fleet units for the lane sheet and resolves lanes from the picks, which are keyed by
 * unit id and so outlive a reload.
 */
#include "app/views/dialogs/LaneVerifyState.hpp"

#include <algorithm>

namespace ferrow {

void LaneVerifyState::load(const std::vector<FleetDevice>& all, const std::set<std::string>& seen) {
    devices = LaneDevices::visible(all, seen, showAll || manual);
    // Counted as if the switch were off, so the toggle keeps its number after everything is
    // listed: 5 units with 2 visible by default give 3.
    const auto byDefault = static_cast<int>(LaneDevices::visible(all, seen, false).size());
    hidden = std::max(0, static_cast<int>(all.size()) - byDefault);
}

std::string LaneVerifyState::laneShown(const FleetDevice& device) const {
    const auto it = lanes.find(device.id);
    return it != lanes.end() ? it->second : device.lane;
}

std::string LaneVerifyState::toggleText() const {
    return "Show all fleet devices (" + std::to_string(hidden) + " more)";
}

std::map<std::string, std::string> LaneVerifyState::changes() const {
    std::map<std::string, std::string> out;
    for (const auto& d : devices) {
        const auto it = lanes.find(d.id);
        if (it != lanes.end()) out.insert(*it);
    }
    return out;
}

}  // namespace ferrow
