// Offloading a folder as if it were a card: the names the sheet must not
// reuse, the folders it must refuse, and the start with its refusals (the
// folder checked and readied in the background, FolderCardStart).

#include "app/shell/AppModel.hpp"
#include "engine/records/CardSession.hpp"
#include "engine/records/Ledger.hpp"
#include "platform/VolumesRoot.hpp"

namespace fs = std::filesystem;

namespace ferrow {

// Joins the card names of the transfer ledger with the keys of the card-health file. Nothing is
// merged, so a name found in both is listed twice.
std::vector<std::string> AppModel::folderCardKnownNames() const {
    std::vector<std::string> names = Ledger(paths_.support / "transfer-ledger.json").cardNames();
    const JSONObject health = JSONFileStore(paths_.support / "card-health.json").load();
    for (const std::string& key : health.keys()) names.push_back(key);
    return names;
}

std::vector<fs::path> AppModel::folderCardProtected() const {
    std::vector<fs::path> out;
    if (const auto area = storage_.storageArea()) out.push_back(*area);
    // The staging folder under the support path is listed besides the effective one, so it stays
    // protected while staging is elsewhere. The two may be the same path.
    out.push_back(paths_.support / "staging");
    out.push_back(storage_.effectiveStagingRoot());
    return out;
}

void AppModel::folderCardMountedNames(std::function<void(std::vector<std::string>)> done) {
    storage_.readMountedNames(std::move(done));
}

// Knows only the names that startFolderCard has recorded in this model; any other name gives
// nullopt.
std::optional<std::string> AppModel::folderKind(const std::string& name) const {
    const auto found = folderKinds_.find(name);
    if (found == folderKinds_.end()) return std::nullopt;
    return found->second;
}

// Acts on a finished preparation. A refusal is logged and returns false before anything is
// registered, so a refused folder leaves no trace in folderCards_ or folderKinds_.
bool AppModel::startFolderCard(const FolderCardStart& prepared, const std::string& name) {
    if (prepared.refusal) {
        addLog(CardSession::tsPrefix() + "Folder card not started — " + *prepared.refusal, "fail");
        return false;
    }
    // Only reports: the move into DCIM was made during the preparation.
    if (prepared.madeDCIM) {
        addLog(CardSession::tsPrefix() + prepared.shownName() +
                   "/ had no DCIM folder — its contents were moved into a new DCIM folder inside it.",
               "info");
    }
    const fs::path& folder = prepared.folder;
    // Path, name and kind are recorded before the controller starts, so folderKind() already
    // answers for this name once the run begins.
    folderCards_.set(folder.string(), name);
    folderKinds_[name] = prepared.cloudManaged ? "Cloud Drive" : "Folder";
    closeFirstRun();
    showWindow();
    if (controller_) controller_->startFolderCard(folder.string(), name);
    return true;
}

}  // namespace ferrow
