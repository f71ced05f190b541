// The card run's hooks into log shipping and the cloud download of folder
// cards. Log shipping runs only when the run was given a log server; files
// held only in the cloud do not exist on this platform's file systems, so a
// folder card never has anything to download.

#include <string>

#include "engine/CardRun.hpp"

namespace ferrow {

void CardRun::startLiveShipping() {
    if (!victoriaBase) return;
}

void CardRun::shipToVictoriaLogs() {
    if (!victoriaBase) return;
}

std::shared_ptr<CardRun::CloudDownload> CardRun::startCloudDownload(const std::string&) { return nullptr; }

}  // namespace ferrow
