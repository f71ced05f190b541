/*
 * Turns a readied folder into a running card: start records its path, name and kind, closes the
 * sheet, shows the window and calls the start hook. The lists of known names and protected folders
 * are built afresh at each call; only the registry and the kinds map are kept between calls.
 */
#include "app/models/FolderCardsModel.hpp"

#include "app/models/FolderCardStart.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/StorageModel.hpp"
#include "app/models/WindowModel.hpp"
#include "engine/records/CardSession.hpp"
#include "engine/records/Ledger.hpp"
#include "platform/VolumesRoot.hpp"

namespace fs = std::filesystem;

namespace ferrow {

FolderCardsModel::FolderCardsModel(const AppPaths& paths, StorageModel& storage, SheetsModel& sheets,
                                   WindowModel& window, Hooks hooks)
    : paths_(paths), storage_(storage), sheets_(sheets), window_(window), hooks_(std::move(hooks)) {}

void FolderCardsModel::log(const std::string& text, const std::string& tag) const {
    if (hooks_.log) hooks_.log(text, tag);
}

// Joins the ledger's card names with the keys of the card-health file. A name present in both is
// listed twice, so the result suits a lookup, not a count.
std::vector<std::string> FolderCardsModel::knownNames() const {
    std::vector<std::string> names = Ledger(paths_.support / "transfer-ledger.json").cardNames();
    const JSONObject health = JSONFileStore(paths_.support / "card-health.json").load();
    for (const std::string& key : health.keys()) names.push_back(key);
    return names;
}

std::vector<fs::path> FolderCardsModel::protectedFolders() const {
    std::vector<fs::path> out;
    // Left out of the list when there is no storage area.
    if (const auto area = storage_.storageArea()) out.push_back(*area);
    out.push_back(paths_.support / "staging");
    out.push_back(storage_.effectiveStagingRoot());
    return out;
}

void FolderCardsModel::mountedNames(std::function<void(std::vector<std::string>)> done) {
    storage_.readMountedNames(std::move(done));
}

// Answers from memory: the map is filled only by start.
std::optional<std::string> FolderCardsModel::kind(const std::string& name) const {
    const auto found = kinds_.find(name);
    if (found == kinds_.end()) return std::nullopt;
    return found->second;
}

bool FolderCardsModel::start(const FolderCardStart& prepared, const std::string& name) {
    if (prepared.refusal) {
        log(CardSession::tsPrefix() + "Folder card not started — " + *prepared.refusal, "fail");
        return false;
    }
    if (prepared.madeDCIM) {
        log(CardSession::tsPrefix() + prepared.shownName() +
                   "/ had no DCIM folder — its contents were moved into a new DCIM folder inside it.",
               "info");
    }
    const fs::path& folder = prepared.folder;
    // Registering comes before the start hook, since a run reads the registry from its own thread
    // and must find its folder there.
    registry_.set(folder.string(), name);
    kinds_[name] = prepared.cloudManaged ? "Cloud Drive" : "Folder";
    sheets_.closeFirstRun();
    window_.showWindow();
    // Without a start hook the folder is still registered and the result is still true.
    if (hooks_.start) hooks_.start(folder.string(), name);
    return true;
}

}  // namespace ferrow
