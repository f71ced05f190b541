#pragma once
// A clip that looks derived from another clip: delete it from the card
// once the upload is confirmed?

#include <string>
#include <string_view>

#include "engine/shared/questions/DerivativeCandidate.hpp"

namespace ferrow::question {

struct Derivative {
    // True: delete it; false: keep it and catalogue it.
    using Answer = bool;
    static constexpr std::string_view name = "derivative";
    static Answer fallback() { return false; }

    std::string card;
    DerivativeCandidate candidate;
};

}  // namespace ferrow::question
