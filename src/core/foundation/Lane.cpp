/*
 * Maps lanes to raw strings in one switch, which the reverse lookup searches too, so both
 * directions agree.
 */
#include "foundation/Lane.hpp"

namespace ferrow {

std::string_view rawValue(Lane lane) {
    switch (lane) {
        case Lane::fpv: return "fpv";
        case Lane::pilot: return "pilot";
        case Lane::photographer: return "photographer";
        case Lane::threeSixty: return "360";
    }
    // Reached only by a value outside the enumerators.
    return {};
}

std::optional<Lane> laneFromRaw(std::string_view raw) {
    for (Lane lane : allLanes) {
        if (rawValue(lane) == raw) return lane;
    }
    return std::nullopt;
}

}  // namespace ferrow
