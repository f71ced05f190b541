#pragma once
// The models a sheet test reads and changes, without the app model: the
// preferences in a support folder of their own, the sheets model (with the
// models it reaches) on a virtual-time main queue, and a private file secret
// store (never the machine's keyring).

#include <memory>

#include "app/base/VirtualQueue.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/models/RegistrySharingModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/StorageModel.hpp"
#include "app/models/WindowModel.hpp"
#include "app/views/dialogs/UploadDestinationSheet.hpp"
#include "platform/AppPaths.hpp"
#include "platform/FileSecretStore.hpp"
#include "support/TempFolder.hpp"

namespace ferrow::test {

struct SheetModel {
    TempFolder home;
    VirtualQueue queue;
    AppPaths paths{.support = home.path()};
    PrefsModel prefs{paths};
    WindowModel window{queue, prefs};
    StatusModel status{queue};
    RegistrySharingModel registry{queue, paths, prefs};
    StorageModel storage{queue, paths, prefs};
    SheetsModel sheets{queue, {prefs, window, status, registry, storage}};
    std::shared_ptr<FileSecretStore> store = std::make_shared<FileSecretStore>(home / "secrets.json");
};

// The destination sheet's steps as its widget takes them, the secret
// store's part (in the background there) run at once.
inline void loadDestination(UploadDestinationSheet& sheet, const JSONObject& prefs, SecretStore* store,
                            const std::optional<std::string>& demo = std::nullopt) {
    sheet.load(prefs, store ? std::optional<SecretPlace>(store->where()) : std::nullopt, demo);
    if (store) sheet.secretsArrived(UploadDestinationSheet::readSecrets(prefs, *store));
}
[[nodiscard]] inline bool saveDestination(UploadDestinationSheet& sheet, SheetModel& models) {
    const auto job = sheet.beginSave();
    if (!job) return false;
    return sheet.finishSave(*job, UploadDestinationSheet::storeSecrets(*job, models.store.get()), models.prefs,
                            models.sheets);
}

}  // namespace ferrow::test
