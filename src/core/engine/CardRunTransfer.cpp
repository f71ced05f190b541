// The steps of a card run after the grace countdown: from the mission
// question to the verified copy (CardRunCopy.cpp), then the upload and the
// verdict (CardRunUpload).

#include "engine/CardRun.hpp"
#include "engine/CardSession.hpp"
#include "engine/SystemServices.hpp"

namespace ferrow {

RunOutcome CardRun::transferToVerdict(Discovery& found) {
    std::variant<RunOutcome, CardRunUpload::Input> copied = missionToVerifiedCopy(found);
    if (const RunOutcome* outcome = std::get_if<RunOutcome>(&copied)) return *outcome;
    CardRunUpload::Input& input = std::get<CardRunUpload::Input>(copied);
    if (stopRequested()) {
        // The window is closing: no upload starts. The verified copies stay
        // staged, and a later run resumes from them.
        input.failures += static_cast<int>(input.targets.size());
        input.targets.clear();
        input.hold = false;
        input.wipe = false;
        input.derivativeClips.clear();
    }

    return uploadToVerdict(input);
}

}  // namespace ferrow
