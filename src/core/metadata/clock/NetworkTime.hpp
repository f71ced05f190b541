#pragma once
// Where this computer's own clock is checked: a source of network time.

#include <optional>

namespace ferrow {

class NetworkTime {
public:
    virtual ~NetworkTime() = default;
    // Seconds the network time is ahead of this computer's clock (negative
    // when this clock runs ahead); none when no answer could be had.
    virtual std::optional<double> offsetSeconds() = 0;
};

}  // namespace ferrow
