#pragma once

#include <string>

namespace ferrow {

// The pilot's mission answer, as the stamps write it.
struct StampMission {
    std::string title;
    std::string caption;
    std::string description;
    std::string keywords;  // several keywords in one text

    friend bool operator==(const StampMission&, const StampMission&) = default;
};

}  // namespace ferrow
