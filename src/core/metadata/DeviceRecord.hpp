#pragma once
#include <cstdint>
#include <string>

namespace ferrow {

// A named unit of a device family whose recordings carry no serial number
// (the video goggles).
struct DeviceRecord {
    std::string shortcode;  // the family's fleet shortcode
    std::int64_t unit = 0;  // from 1
    std::string nickname;   // may be empty

    std::string productName() const { return shortcode == "ggl3" ? "DJI Goggles 3" : "DJI Goggles"; }

    // "DJI Goggles 3 #2" (without the number while the unit is unset), then
    // " — " and the nickname when set.
    std::string display() const {
        std::string text = productName();
        if (unit > 0) text += " #" + std::to_string(unit);
        if (!nickname.empty()) text += " \u2014 " + nickname;
        return text;
    }

    // "ggl3.2"
    std::string fleetID() const { return shortcode + "." + std::to_string(unit); }

    bool operator==(const DeviceRecord&) const = default;
};

}  // namespace ferrow
