#pragma once
// The fleet registry as the card role and lane routing read it: every
// registry key (a device serial number or a model key, compared exactly,
// letter case included) with the unit's shortcode and lane.

#include <map>
#include <string>

namespace ferrow {

struct FleetLane {
    std::string shortcode;
    std::string lane;  // "fpv", "pilot", "photographer" or "360"

    bool operator==(const FleetLane&) const = default;
};

using FleetLaneMap = std::map<std::string, FleetLane>;

}  // namespace ferrow
