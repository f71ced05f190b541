#pragma once
// The device-name question and its answers.

#include <string>
#include <variant>
#include <vector>

#include "metadata/DeviceRecord.hpp"

namespace ferrow {

struct NameDeviceRequest {
    std::string card;
    std::string deviceClass;
    std::string detail;
    std::vector<DeviceRecord> known;
    DeviceRecord suggested;

    bool operator==(const NameDeviceRequest&) const = default;
};

// The pilot chose this unit (a known one or a new one).
struct NameDeviceUse {
    DeviceRecord device;
    bool operator==(const NameDeviceUse&) const = default;
};
// Not now.
struct NameDeviceSkipOnce {
    bool operator==(const NameDeviceSkipOnce&) const = default;
};
// Never ask for this card.
struct NameDeviceNever {
    bool operator==(const NameDeviceNever&) const = default;
};

using NameDeviceAnswer = std::variant<NameDeviceUse, NameDeviceSkipOnce, NameDeviceNever>;

}  // namespace ferrow
