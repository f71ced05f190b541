// The card run's hooks into log shipping and into the cloud download of
// folder cards. Files held only in the cloud do not exist on this
// platform's file systems, so a folder card never has anything to download.

#include <string>

#include "engine/CardRun.hpp"
#include "engine/CardSession.hpp"
#include "engine/RunLogShipping.hpp"
#include "foundation/LiveShipped.hpp"

namespace ferrow {

void CardRun::startLiveShipping() {
    LogShipping::startLiveShipping(*session, victoriaBase, victoriaHeaders, http, liveShipped);
}

void CardRun::shipToVictoriaLogs() {
    if (!liveShipped) return;
    LogShipping::shipToVictoriaLogs(*session, victoriaBase, victoriaHeaders, http, *liveShipped);
}

std::shared_ptr<CardRun::CloudDownload> CardRun::startCloudDownload(const std::string&) { return nullptr; }

}  // namespace ferrow
