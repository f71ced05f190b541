#pragma once
// When to offer the pilot help with a device clock, which help topic fits
// the device, and the colour of a clock error in the main window.

#include <cstdint>
#include <optional>
#include <string>

#include <string_view>

namespace ferrow {

namespace ClockHelp {

inline constexpr std::int64_t offerAfterSeconds = 900;
inline constexpr const char* overviewID = "clock-overview";

// Always for a clock row that is not OK; otherwise from 900 s of error on.
bool shouldOffer(std::optional<std::int64_t> errorSeconds, std::optional<bool> clockRowOK);
// "clock-air", "clock-avata" … by the device family's raw value ("air",
// "avata360" …, as the card subsystem names families); without one,
// "clock-camera" for the cameras that have their own page, else
// "clock-overview".
std::string topicID(std::optional<std::string_view> family, const std::string& shortcode, const std::string& model);

}  // namespace ClockHelp

namespace ClockSeverity {

// 0 … 1 on a logarithmic scale that reaches 1 at 12 hours.
double fraction(std::int64_t errorSeconds);
// Green (0.33) for no error, yellow (about 0.19) at 1 s down to red (0).
double hue(std::int64_t errorSeconds);

}  // namespace ClockSeverity

}  // namespace ferrow
