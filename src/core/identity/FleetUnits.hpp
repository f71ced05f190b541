#pragma once
// The fleet registry as the registry window lists it: one row per unit (the
// units of LaneDevices::group) with its stored registration details, in
// display order, an FAA number found in a key description filled in where
// the unit stores none, and such numbers offered as proposals.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "identity/FleetMeta.hpp"
#include "identity/LaneDevices.hpp"
#include "identity/RegistryEntry.hpp"

namespace ferrow {

struct FleetUnitRow {
    std::string id;       // the unit id, "code.fleetID"; its details are stored under it
    std::string name;     // display name
    std::string code;     // shortcode of the first key
    std::string fleetID;  // fleet ID of the first key
    std::string lane;
    std::vector<DeviceKey> keys;
    FleetMeta meta;       // stored details, with a found FAA number filled in
    bool mixedLanes = false;

    const std::optional<std::string>& faaNumber() const { return meta.faaNumber; }
    bool isRetired() const { return meta.isRetired(); }
    bool operator==(const FleetUnitRow&) const = default;
};

namespace FleetUnits {

// "pilot" 0, "fpv" 1, "360" 2, "photographer" 3, anything else 4.
int laneRank(std::string_view lane);
// Rows by lane rank, then name (the user's locale, case ignored), then id.
std::vector<FleetUnitRow> rows(const FleetRegistryMap& registry, const FleetMetaFile& meta);
// Unit id to the first FAA token of its keys' descriptions, for units that
// store no number.
std::map<std::string, std::string> faaProposals(const FleetRegistryMap& registry, const FleetMetaFile& meta);
// "name (FA…)" with a valid number (normalized), else the name alone.
std::string description(std::string_view name, const std::optional<std::string>& faa);
// Locale-aware, case-insensitive text order (the user's locale).
bool nameLess(std::string_view a, std::string_view b);

}  // namespace FleetUnits

}  // namespace ferrow
