#pragma once
// The sheets' actions that need only the core and the application's files:
// the fleet and the serials seen here, exiftool, the network clock, the
// cloud-drive check, the camera-settings quiet switch and the destination's
// summary. The shell fills in the rest (its own operations, the open panels
// and the file manager).

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/models/SheetActions.hpp"

namespace ferrow {

class RegistryDB;

struct SheetPlaces {
    std::filesystem::path support;   // holds the registry overlay
    std::filesystem::path settings;  // holds "prefs.json"
    std::filesystem::path logs;
    std::filesystem::path home;
    std::filesystem::path systemRegistry;  // the read-only fleet registry file
    std::shared_ptr<RegistryDB> registry;  // may be none
    std::function<std::string()> pilotID;  // the author of registry changes
    // The folder a fresh local copy is offered (AppPaths::localCopyFolder).
    std::function<std::string()> localCopyFolder;
};

// Sets those actions of `actions`; the others are left as they are.
void fillCoreSheetActions(SheetActions& actions, const SheetPlaces& places);

}  // namespace ferrow
