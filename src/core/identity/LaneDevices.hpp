#pragma once
// The fleet registry folded into units: every registry key of one unit
// (serials, camera-module serials) under one FleetDevice with a readable
// name and the lane its keys route to; model keys belong to no unit. The
// lane-verification dialog shows the units seen on this machine and compares
// their fingerprint with the one stored after the last verification.

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "identity/RegistryEntry.hpp"

namespace ferrow {

class FleetRegistryStore;
class JSONFileStore;

// One registry key of a unit.
struct DeviceKey {
    std::string key;
    std::string code;
    std::string fleetID;  // trimmed of white space and line breaks
    std::string desc;
    std::string lane;

    bool operator==(const DeviceKey&) const = default;
};

// One fleet unit.
struct FleetDevice {
    std::string id;    // code + "." + fleetID
    std::string name;  // display name
    std::vector<DeviceKey> keys;  // sorted by key
    std::string lane;  // the lane of the first key
    bool mixed = false;  // the keys route to more than one lane

    bool operator==(const FleetDevice&) const = default;
};

namespace LaneDevices {

// One device per unit, ordered by shortcode, then by fleet ID as a number.
std::vector<FleetDevice> group(const FleetRegistryMap& registry);
// The devices with at least one key in `seen`; all of them with `showAll`.
std::vector<FleetDevice> visible(const std::vector<FleetDevice>& devices, const std::set<std::string>& seen,
                                 bool showAll);
// Every serial this machine has met: "seen_serials", the "detected_serial"
// of every run log's "session_start" record in `logDir`, and the keys
// registered here: those of the registry's database that its author (this
// machine's pilot) wrote, a new camera registered from a card among them,
// and those of the older overlay file. What cannot be read adds nothing.
std::set<std::string> seenSerials(const JSONFileStore& prefs, const std::filesystem::path& logDir,
                                  const FleetRegistryStore& registry);
// SHA-1 (40 lower-case hex digits) of the devices' ids and their keys'
// lanes, independent of the devices' order, names and descriptions.
std::string fingerprint(const std::vector<FleetDevice>& devices);
// True for a key that stands for a model, not one unit.
bool isModelKey(std::string_view key, std::string_view desc);
// The readable name in a description; the key when nothing is left.
std::string displayName(std::string_view desc, std::string_view key);

}  // namespace LaneDevices

}  // namespace ferrow
