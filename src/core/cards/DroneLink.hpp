#pragma once
// A drone plugged in by USB in place of its card: telling its own storage
// from the memory card read through its link, and how long a copy takes
// through that link and through a card reader.

#include <cstdint>
#include <string>
#include <string_view>

#include "cards/CardMediaProbe.hpp"

namespace ferrow::DroneLink {

// Assumed throughput of a drone's USB link and of a card reader, in MB/s
// (10^6 bytes).
inline constexpr double droneMBps = 35;
inline constexpr double readerMBps = 400;

// An "ONB" label, or a medium that looks like a drone's storage and is not
// sized like a card.
bool isOnboardStorage(const CardMediaProbe& probe, std::string_view label);

// A medium that looks like a drone's storage, without an "ONB" label, sized
// like a card: the card inside the drone, read over its link.
bool isCardThroughDrone(const CardMediaProbe& probe, std::string_view label);

// Seconds to copy `bytes` through the drone and through a reader.
struct Estimate {
    double drone = 0;
    double reader = 0;
};
Estimate estimate(std::uint64_t bytes);

// "about 45 seconds", "about 2 minutes", "about 1.5 hours".
std::string duration(double seconds);

}  // namespace ferrow::DroneLink
