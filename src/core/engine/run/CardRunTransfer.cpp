// The steps of a card run after the grace countdown: from the mission
// question to the verified copy (CardRunCopy.cpp), then the upload and the
// verdict (CardRunUpload.cpp).

#include "engine/run/CardRun.hpp"

namespace ferrow {

RunOutcome CardRun::transferToVerdict(Discovery& found) {
    std::variant<RunOutcome, Handover> copied = missionToVerifiedCopy(found);
    if (const RunOutcome* outcome = std::get_if<RunOutcome>(&copied)) return *outcome;
    return uploadToVerdict(std::get<Handover>(copied));
}

}  // namespace ferrow
