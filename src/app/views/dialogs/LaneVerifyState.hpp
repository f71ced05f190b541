#pragma once
// What the lane verification sheet shows and hands on: the fleet units with
// their lanes, the pilot's picks (kept across reloads) and the "show all"
// switch with the count of units it would add.

#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "identity/LaneDevices.hpp"

namespace ferrow {

struct LaneVerifyState {
    // The picker's choices, in order.
    static constexpr std::array<std::string_view, 4> laneChoices{"fpv", "pilot", "photographer", "360"};

    bool manual = false;
    std::vector<FleetDevice> devices;          // the units listed
    std::map<std::string, std::string> lanes;  // unit id -> picked lane
    bool showAll = false;
    int hidden = 0;  // units left out while only the seen ones are listed

    // Fills devices and hidden from every unit and the serials seen here;
    // the picks stay.
    void load(const std::vector<FleetDevice>& all, const std::set<std::string>& seen);
    // The unit's lane as shown: the pick, else its own.
    [[nodiscard]] std::string laneShown(const FleetDevice& device) const;
    void pick(const std::string& id, const std::string& lane) { lanes[id] = lane; }

    [[nodiscard]] bool showsToggle() const { return hidden >= 1; }
    // "Show all fleet devices (3 more)".
    [[nodiscard]] std::string toggleText() const;
    // The picks of the listed units only: a pick for a unit that left the
    // list is not applied.
    [[nodiscard]] std::map<std::string, std::string> changes() const;
};

}  // namespace ferrow
