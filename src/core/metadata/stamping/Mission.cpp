/*
 * Collects the card's serial and model into a map, leaving out an empty one so that a present key
 * has a value.
 */
#include "metadata/stamping/Mission.hpp"

namespace ferrow::Mission {

std::map<std::string, std::string> hint(const std::string& serial, const std::string& model,
                                        const FleetRegistryMap&) {
    std::map<std::string, std::string> facts;
    if (!serial.empty()) facts["serial"] = serial;
    if (!model.empty()) facts["model"] = model;
    return facts;
}

}  // namespace ferrow::Mission
