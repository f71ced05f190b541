#pragma once
// A card read over the drone's own slow link: go on, or use a card reader?

#include <string_view>

#include "cards/SlowLinkRequest.hpp"

namespace ferrow::question {

struct SlowLink {
    using Answer = SlowLinkAnswer;
    static constexpr std::string_view name = "slowLink";
    static Answer fallback() { return SlowLinkAnswer::continueOnce; }

    SlowLinkRequest request;
};

}  // namespace ferrow::question
