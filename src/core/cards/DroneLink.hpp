#pragma once
// Telling a drone's own storage from a memory card read through the drone's
// USB link.

#include <string_view>

#include "cards/CardMediaProbe.hpp"

namespace ferrow::DroneLink {

// An "ONB" label, or a medium that looks like a drone's storage and is not
// sized like a card.
bool isOnboardStorage(const CardMediaProbe& probe, std::string_view label);

// A medium that looks like a drone's storage, without an "ONB" label, sized
// like a card: the card inside the drone, read over its link.
bool isCardThroughDrone(const CardMediaProbe& probe, std::string_view label);

}  // namespace ferrow::DroneLink
