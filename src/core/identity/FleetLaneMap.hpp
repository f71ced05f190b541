#pragma once
// The fleet lane map the card subsystem reads: every registry key (a device
// serial or a model key) with the shortcode and lane of its entry.

#include <map>
#include <string>

namespace ferrow {

struct FleetLane {
    std::string shortcode;
    std::string lane;

    bool operator==(const FleetLane&) const = default;
};

using FleetLaneMap = std::map<std::string, FleetLane>;

}  // namespace ferrow
