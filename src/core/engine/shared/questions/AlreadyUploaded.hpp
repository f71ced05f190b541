#pragma once
// A card whose footage is already at the destination: wipe it?

#include <string>
#include <string_view>

namespace ferrow::question {

struct AlreadyUploaded {
    // True: wipe the card's DCIM folders.
    using Answer = bool;
    static constexpr std::string_view name = "alreadyUploaded";
    static Answer fallback() { return false; }

    std::string card;
    int count = 0;  // DCIM folders on the card
};

}  // namespace ferrow::question
