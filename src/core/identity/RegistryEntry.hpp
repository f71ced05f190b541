#pragma once
// One fleet registry value and the registry map. A registry key is a device
// serial number or a model key that stands for every unit of a model.

#include <map>
#include <string>

namespace ferrow {

struct RegistryEntry {
    std::string shortcode{};  // kind of device, e.g. "av2"
    std::string fleetID{};    // unit number within the shortcode
    std::string description{}; // free text naming the device
    std::string lane{};       // "fpv", "pilot", "photographer" or "360"

    bool operator==(const RegistryEntry&) const = default;
};

// Registry key to entry. Keys compare case-sensitively.
using FleetRegistryMap = std::map<std::string, RegistryEntry>;

}  // namespace ferrow
