#pragma once
// The four footage lanes. Everywhere outside this type a lane travels as its
// raw string ("fpv", "pilot", "photographer", "360"): registry entries,
// routing tables, prefs and log records all use that vocabulary.

#include <array>
#include <optional>
#include <string_view>

namespace ferrow {

enum class Lane { fpv, pilot, photographer, threeSixty };

// Every lane, in declaration order.
inline constexpr std::array<Lane, 4> allLanes{Lane::fpv, Lane::pilot, Lane::photographer,
                                              Lane::threeSixty};

// The lane's raw string.
std::string_view rawValue(Lane lane);

// The lane whose raw string is exactly `raw` (case-sensitive), or none.
std::optional<Lane> laneFromRaw(std::string_view raw);

}  // namespace ferrow
