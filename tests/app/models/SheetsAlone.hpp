#pragma once
// The sheets model with the models it reaches and nothing else: the
// preferences in a support folder of their own, on a virtual-time main
// queue.

#include "app/base/VirtualQueue.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/models/RegistrySharingModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/StorageModel.hpp"
#include "app/models/WindowModel.hpp"
#include "platform/AppPaths.hpp"
#include "support/TempFolder.hpp"

namespace ferrow::test {

struct SheetsAlone {
    TempFolder home;
    VirtualQueue queue;
    AppPaths paths{.support = home.path()};
    PrefsModel prefs{paths};
    WindowModel window{queue, prefs};
    StatusModel status{queue};
    RegistrySharingModel registry{queue, paths, prefs};
    StorageModel storage{queue, paths, prefs};
    SheetsModel sheets{queue, {prefs, window, status, registry, storage}};
};

}  // namespace ferrow::test
