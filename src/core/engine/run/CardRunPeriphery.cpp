// The card run's hooks into log shipping and into the cloud download of
// folder cards.

#include <string>

#include "engine/run/CardRun.hpp"
#include "engine/records/CardSession.hpp"
#include "engine/discovery/CloudDownload.hpp"
#include "engine/upload/RunLogShipping.hpp"
#include "platform/LiveShipped.hpp"

namespace ferrow {

void CardRun::startLiveShipping() {
    LogShipping::startLiveShipping(*session_, options_.victoriaBase, options_.victoriaHeaders, http_, liveShipped_);
}

void CardRun::shipToVictoriaLogs() {
    if (!liveShipped_) return;
    LogShipping::shipToVictoriaLogs(*session_, options_.victoriaBase, options_.victoriaHeaders, http_, *liveShipped_);
}

std::shared_ptr<CloudDownload> CardRun::startCloudDownload(const std::string& folder) {
    // The download and the run each hear the session's cancel.
    return CloudDownload::start(session_, folder);
}

}  // namespace ferrow
