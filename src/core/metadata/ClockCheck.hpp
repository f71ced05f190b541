#pragma once
// Device clock checks: the clock result of one recording device.

#include <optional>
#include <string>
#include <vector>

namespace ferrow::ClockCheck {

struct Verdict {
    std::string device;
    int files = 0;
    std::vector<std::string> flags;  // finding keys, in the order first found
    std::vector<std::string> notes;
    std::optional<int> tzErrorSeconds;
    std::optional<int> futureSeconds;
    int errorSeconds = 0;

    bool ok() const { return flags.empty(); }

    friend bool operator==(const Verdict&, const Verdict&) = default;
};

}  // namespace ferrow::ClockCheck
