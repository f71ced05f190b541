#pragma once
// The models a sheet test reads and changes, without the app model: the
// preferences in a support folder of their own, the sheets model (with the
// models it reaches) on a virtual-time main queue, and a private file secret
// store (never the machine's keyring).

#include <memory>

#include "../../models/SheetsAlone.hpp"
#include "app/views/dialogs/UploadDestinationSheet.hpp"
#include "platform/FileSecretStore.hpp"

namespace ferrow::test {

struct SheetModel : SheetsAlone {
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
