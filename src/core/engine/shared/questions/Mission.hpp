#pragma once
// What the card's footage is: the mission stamped into it, and what to do
// with the card once it is uploaded.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "engine/shared/questions/MissionAnswer.hpp"

namespace ferrow::question {

struct Mission {
    // None: the pilot gave no mission.
    using Answer = std::optional<MissionAnswer>;
    static constexpr std::string_view name = "mission";
    static Answer fallback() { return std::nullopt; }

    std::map<std::string, std::string> hint;  // what the card tells of its device
};

}  // namespace ferrow::question
