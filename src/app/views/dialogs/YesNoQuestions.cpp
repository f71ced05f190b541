/*
 * Composes question texts from a card name, a folder count and a clip candidate, keeping no state
 * and asking nothing itself.
 */
#include "app/views/dialogs/YesNoQuestions.hpp"

#include <algorithm>
#include <filesystem>

namespace ferrow {

std::string YesNoQuestions::uploadedMessage(const std::string& card, int count) {
    return "All " + std::to_string(count) + " DCIM folder(s) on " + card +
           " are already uploaded and verified.\n\nDelete them from the card and eject it?";
}

std::string YesNoQuestions::derivativeMessage(const std::string& card, const DerivativeCandidate& candidate) {
    // Just the last path component is shown, so "DCIM/100/clip.mp4" reads as "clip.mp4".
    return std::filesystem::path(candidate.path).filename().string() + " on " + card +
           " looks like a clip exported from a phone or tablet, not a camera original.";
}

std::string YesNoQuestions::derivativeReason(const DerivativeCandidate& candidate) {
    // The copy leaves the candidate's own reason untouched while "shorter_duration" becomes
    // "shorter duration".
    std::string reason = candidate.reason;
    std::replace(reason.begin(), reason.end(), '_', ' ');
    return "Reason: " + reason;
}

}  // namespace ferrow
