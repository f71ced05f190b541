#pragma once
// The device families the window's glyphs, mascot pictures, card faceplates
// and status texts tell apart.

#include <array>
#include <optional>
#include <string_view>

namespace ferrow {

enum class DroneFamily { air, mini, mavic, avata, avata2, avata360, neo, neo2, goggles, osmo, generic };

// Every family, in declaration order.
inline constexpr std::array<DroneFamily, 11> allDroneFamilies{
    DroneFamily::air,    DroneFamily::mini, DroneFamily::mavic,   DroneFamily::avata,
    DroneFamily::avata2, DroneFamily::avata360, DroneFamily::neo, DroneFamily::neo2,
    DroneFamily::goggles, DroneFamily::osmo, DroneFamily::generic};

// The family's raw string ("air", "avata360", …).
std::string_view rawValue(DroneFamily family);

// The family whose raw string is exactly `raw`, or none.
std::optional<DroneFamily> droneFamilyFromRaw(std::string_view raw);

// The display title ("DJI Air series", …, "Drone").
std::string_view title(DroneFamily family);

}  // namespace ferrow
