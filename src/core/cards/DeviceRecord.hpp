#pragma once
#include <cstdint>
#include <string>

namespace ferrow {

// A named unit of a device family whose recordings carry no serial number.
struct DeviceRecord {
    std::string shortcode;
    std::int64_t unit = 0;  // from 1
    std::string nickname;   // may be empty

    bool operator==(const DeviceRecord&) const = default;
};

}  // namespace ferrow
