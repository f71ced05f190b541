// The steps of a card run after the grace countdown: from the mission
// question to the verified copy (CardRunCopy.cpp), then the upload and the
// verdict (CardRunUpload.cpp).

#include "engine/run/CardRun.hpp"
#include "engine/run/RunSteps.hpp"

namespace ferrow {

RunOutcome CardRun::transferToVerdict(const DiscoveredCard& found) {
    std::variant<RunOutcome, CopyHandover> copied = missionToVerifiedCopy(found);
    if (const RunOutcome* outcome = std::get_if<RunOutcome>(&copied)) return *outcome;
    return uploadToVerdict(std::get<CopyHandover>(copied));
}

}  // namespace ferrow
