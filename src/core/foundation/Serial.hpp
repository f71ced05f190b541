#pragma once
// Plausibility test for device serial numbers read from metadata.

#include <string_view>

namespace ferrow::Serial {

// True for 12 to 22 upper-case letters and digits, or for 6 to 22 upper-case
// letters, digits and hyphens that do not start with a hyphen.
bool isValid(std::string_view text);

}  // namespace ferrow::Serial
