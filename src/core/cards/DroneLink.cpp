#include "cards/DroneLink.hpp"

#include "cards/CardNaming.hpp"

namespace ferrow::DroneLink {

bool isOnboardStorage(const CardMediaProbe& probe, std::string_view label) {
    return CardNaming::isOnboardLabel(label) ||
           (CardNaming::isOnboard(probe) && !CardNaming::sizeToken(probe.sizeGB));
}

bool isCardThroughDrone(const CardMediaProbe& probe, std::string_view label) {
    return CardNaming::isOnboard(probe) && !CardNaming::isOnboardLabel(label) &&
           CardNaming::sizeToken(probe.sizeGB).has_value();
}

}  // namespace ferrow::DroneLink
