#pragma once
// An app model for sheet tests: its own support folder, a virtual-time main
// queue and a private file secret store (never the machine's keyring).

#include <memory>

#include "app/views/dialogs/UploadDestinationSheet.hpp"
#include "app/owner/AppModel.hpp"
#include "app/base/VirtualQueue.hpp"
#include "platform/FileSecretStore.hpp"
#include "support/TempFolder.hpp"

namespace ferrow::test {

struct SheetModel {
    TempFolder home;
    VirtualQueue queue;
    AppModel model{queue, false};
    std::shared_ptr<FileSecretStore> store = std::make_shared<FileSecretStore>(home / "secrets.json");

    SheetModel() {
        model.usePaths({.support = home.path()});
        model.useSecrets(store);
    }
};

// The destination sheet's steps as its widget takes them, the secret
// store's part (in the background there) run at once.
inline void loadDestination(UploadDestinationSheet& sheet, const JSONObject& prefs, SecretStore* store,
                            const std::optional<std::string>& demo = std::nullopt) {
    sheet.load(prefs, store ? std::optional<SecretPlace>(store->where()) : std::nullopt, demo);
    if (store) sheet.secretsArrived(UploadDestinationSheet::readSecrets(prefs, *store));
}
[[nodiscard]] inline bool saveDestination(UploadDestinationSheet& sheet, AppModel& model) {
    const auto job = sheet.beginSave();
    if (!job) return false;
    return sheet.finishSave(*job, UploadDestinationSheet::storeSecrets(*job, model.secrets().get()), model);
}

}  // namespace ferrow::test
