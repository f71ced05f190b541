#pragma once
// An app model for sheet tests: its own support folder, a virtual-time main
// queue and a private file secret store (never the machine's keyring).

#include <memory>

#include "app/shell/AppModel.hpp"
#include "app/shell/VirtualQueue.hpp"
#include "platform/FileSecretStore.hpp"
#include "support/TempFolder.hpp"

namespace ferrow::test {

struct SheetModel {
    TempFolder home;
    VirtualQueue queue;
    AppModel model{queue, false};
    std::shared_ptr<FileSecretStore> store = std::make_shared<FileSecretStore>(home / "secrets.json");

    SheetModel() {
        model.paths.support = home.path();
        model.secrets = store;
    }
};

}  // namespace ferrow::test
