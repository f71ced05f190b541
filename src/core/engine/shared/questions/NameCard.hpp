#pragma once
// A card whose volume name does not follow the naming scheme: rename it?

#include <string_view>

#include "cards/NameCardRequest.hpp"

namespace ferrow::question {

struct NameCard {
    using Answer = NameCardAnswer;
    static constexpr std::string_view name = "nameCard";
    static Answer fallback() { return NameCardSkipOnce{}; }

    NameCardRequest request;
};

}  // namespace ferrow::question
