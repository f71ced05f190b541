#pragma once
// A device that carries no serial: which of the pilot's units is it?

#include <string_view>

#include "cards/NameDeviceRequest.hpp"

namespace ferrow::question {

struct NameDevice {
    using Answer = NameDeviceAnswer;
    static constexpr std::string_view name = "nameDevice";
    static Answer fallback() { return NameDeviceSkipOnce{}; }

    NameDeviceRequest request;
};

}  // namespace ferrow::question
