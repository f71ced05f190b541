#pragma once
// The facts the mission question shows about the card's recording device.

#include <map>
#include <string>

#include "identity/RegistryEntry.hpp"

namespace ferrow::Mission {

// The keys "make", "model", "serial" and "faa" where known. So far the
// card's own serial and model; what the registry adds comes with the
// mission work.
std::map<std::string, std::string> hint(const std::string& serial, const std::string& model,
                                        const FleetRegistryMap& registry);

}  // namespace ferrow::Mission
