#pragma once
// The one walk of each card folder a run makes, shared by the steps that
// list the card (discovery, the fingerprint, the clip-ledger scan, the size
// total). Links are never followed. forget() after the run itself changed
// the folder, so that the next one walks it again, and once the folder is
// copied and proven, to let the walk go.
//
// Shared by the run thread and its helpers; guarded.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/FileWalk.hpp"

namespace ferrow {

class CardWalks {
public:
    // The folder's walk, made on first use.
    std::shared_ptr<const FileWalk::Tree> walk(const std::string& folder);
    void forget(const std::string& folder);

private:
    std::mutex lock_;
    std::map<std::string, std::shared_ptr<const FileWalk::Tree>> walks_;
};

}  // namespace ferrow
