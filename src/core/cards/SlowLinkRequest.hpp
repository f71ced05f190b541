#pragma once
// The drone-link question and its answers.

#include <cstdint>
#include <string>

namespace ferrow {

struct SlowLinkRequest {
    std::string card;
    double cardGB = 0;             // 0 when unknown
    std::uint64_t usedBytes = 0;
    std::string droneTime;
    std::string readerTime;

    bool operator==(const SlowLinkRequest&) const = default;
};

enum class SlowLinkAnswer {
    continueOnce,   // copy through the drone this time
    continueNever,  // copy through the drone and never ask again for this card
    useReader,      // stop; the pilot will use a card reader
};

}  // namespace ferrow
