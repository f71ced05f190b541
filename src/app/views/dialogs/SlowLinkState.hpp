#pragma once
// The drone-link question's texts: the card is read through the drone's
// slow USB link; go on through it, or eject and use a card reader.

#include <string>

#include "cards/SlowLinkRequest.hpp"

namespace ferrow {

struct SlowLinkState {
    SlowLinkRequest info;

    static constexpr int droneMBps = 35;
    static constexpr const char* heading = "This card is being read through the drone";
    static constexpr const char* continueOnce = "Continue via Drone";
    static constexpr const char* useReader = "Use a Card Reader";
    static constexpr const char* continueNever = "Continue and don\u2019t ask again for this card";

    [[nodiscard]] std::string message() const;
    // The two copy times, only when the run counted the bytes.
    [[nodiscard]] bool showsComparison() const { return info.usedBytes != 0; }
    [[nodiscard]] std::string note() const;
};

}  // namespace ferrow
