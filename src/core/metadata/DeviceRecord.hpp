#pragma once
#include <cstdint>
#include <string>

namespace ferrow {

// A named unit of a device family whose recordings carry no serial number.
struct DeviceRecord {
    std::string shortcode;
    std::int64_t unit = 0;  // from 1
    std::string nickname;   // may be empty

    // "DJI Goggles", then " #" and the unit number, then " — " and the
    // nickname when set. The generation mark of the shortcode comes with the
    // device-naming work.
    std::string display() const {
        std::string text = "DJI Goggles";
        if (unit > 0) text += " #" + std::to_string(unit);
        if (!nickname.empty()) text += " \u2014 " + nickname;
        return text;
    }

    bool operator==(const DeviceRecord&) const = default;
};

}  // namespace ferrow
