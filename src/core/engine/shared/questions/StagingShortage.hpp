#pragma once
// No robust drive has room to stage the card: stage it in a less robust
// place the pilot picks, or give up?

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/shared/StagingCandidate.hpp"

namespace ferrow::question {

struct StagingShortage {
    // The folder to stage in; none gives up.
    using Answer = std::optional<std::string>;
    static constexpr std::string_view name = "stagingShortage";
    static Answer fallback() { return std::nullopt; }

    std::string card;
    std::uint64_t neededBytes = 0;
    std::uint64_t freeBytes = 0;
    std::vector<StagingCandidate> options;  // the places to offer
};

}  // namespace ferrow::question
