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
    LogShipping::startLiveShipping(*session, victoriaBase, victoriaHeaders, http, liveShipped);
}

void CardRun::shipToVictoriaLogs() {
    if (!liveShipped) return;
    LogShipping::shipToVictoriaLogs(*session, victoriaBase, victoriaHeaders, http, *liveShipped);
}

std::shared_ptr<CloudDownload> CardRun::startCloudDownload(const std::string& folder) {
    std::shared_ptr<CloudDownload> download = CloudDownload::start(session, folder);
    if (download) {
        // The download took the session's cancel hook; closing the window
        // still stops the run as well.
        std::weak_ptr<CardRun> weak = weak_from_this();
        session->setOnCancel([weak, cancel = download->cancel] {
            cancel->cancel();
            if (std::shared_ptr<CardRun> self = weak.lock()) self->requestStop();
        });
    }
    return download;
}

}  // namespace ferrow
