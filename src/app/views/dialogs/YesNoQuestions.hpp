#pragma once
// The texts of the two yes-or-no questions of a run: a card whose folders
// are all uploaded already, and a clip that looks exported from a phone.
// Both answer a Bool; an unanswered one counts as false.

#include <string>

#include "engine/shared/questions/DerivativeCandidate.hpp"

namespace ferrow {

struct YesNoQuestions {
    static constexpr const char* uploadedHeading = "Already uploaded";
    static constexpr const char* uploadedNo = "No \u2014 leave mounted";
    static constexpr const char* uploadedYes = "Yes \u2014 delete and eject";
    static constexpr const char* derivativeHeading = "Possible Exported Clip Detected";
    static constexpr const char* derivativeDelete = "Delete \u2014 Don't Upload";
    static constexpr const char* derivativeCatalog = "Catalog Normally \u25b6";

    [[nodiscard]] static std::string uploadedMessage(const std::string& card, int count);
    [[nodiscard]] static std::string derivativeMessage(const std::string& card, const DerivativeCandidate& candidate);
    // "Reason: shorter duration".
    [[nodiscard]] static std::string derivativeReason(const DerivativeCandidate& candidate);
};

}  // namespace ferrow
