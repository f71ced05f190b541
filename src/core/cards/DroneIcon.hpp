#pragma once
// Which device family draws the glyph of a card's device: judged from its
// fleet shortcode, then its model text, and last from the card's lane.

#include <optional>
#include <string>
#include <string_view>

#include "cards/DroneFamily.hpp"

namespace ferrow::DroneIcon {

// The text lower-cased, keeping only letters and digits ("A-3S" → "a3s").
std::string cleaned(std::string_view text);

// The family of a device; none means nothing device-specific is drawn (a
// stills camera, or an unknown device on a photographer card).
std::optional<DroneFamily> family(std::string_view shortcode, std::string_view model, std::string_view role);

}  // namespace ferrow::DroneIcon
