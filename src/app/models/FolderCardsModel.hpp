#pragma once
// Offloading a folder as if it were a card: the folders offloaded so, with
// their card names and kinds, the names the folder-card sheet must not
// reuse, the folders it must refuse, and the start with its refusals (the
// folder checked and readied in the background, FolderCardStart). Main
// thread only, except the registry, which runs read from their own threads.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cards/FolderCardRegistry.hpp"

namespace ferrow {

class SheetsModel;
class StorageModel;
class WindowModel;
struct AppPaths;
struct FolderCardStart;

class FolderCardsModel {
public:
    // What the model asks of its owner; every hook is optional.
    struct Hooks {
        // A line for the in-app log ("info" or "fail"), with its time.
        std::function<void(const std::string& text, const std::string& tag)> log;
        // Starts the run of a folder registered as a card.
        std::function<void(const std::string& folder, const std::string& name)> start;
    };

    // `paths` is read at every call: start-up fills it in after the model is made.
    FolderCardsModel(const AppPaths& paths, StorageModel& storage, SheetsModel& sheets, WindowModel& window,
                     Hooks hooks = {});
    FolderCardsModel(const FolderCardsModel&) = delete;
    FolderCardsModel& operator=(const FolderCardsModel&) = delete;

    // The folders offloaded as cards, by path, with their card names; runs
    // read it from their own threads (it has its own lock).
    const FolderCardRegistry& registry() const { return registry_; }
    // Per card name: "Cloud Drive" for a folder a cloud drive manages, else
    // "Folder"; none for a name no folder card carries.
    [[nodiscard]] std::optional<std::string> kind(const std::string& name) const;
    // The card names used before (ledger, card health), which a folder card
    // must not take.
    [[nodiscard]] std::vector<std::string> knownNames() const;
    // The folders that must not be offloaded: the storage area and staging.
    [[nodiscard]] std::vector<std::filesystem::path> protectedFolders() const;
    // The mounted volumes' names, read in the background; `done` gets them on
    // the main thread.
    void mountedNames(std::function<void(std::vector<std::string>)> done);
    // On the main thread, with the folder checked and readied in the
    // background (FolderCardStart::prepare): registers it and starts the
    // run. False when it was refused (the sheet stays open; the reason is logged).
    bool start(const FolderCardStart& prepared, const std::string& name);

private:
    void log(const std::string& text, const std::string& tag) const;

    const AppPaths& paths_;
    StorageModel& storage_;
    SheetsModel& sheets_;
    WindowModel& window_;
    Hooks hooks_;
    FolderCardRegistry registry_;
    std::map<std::string, std::string> kinds_;
};

}  // namespace ferrow
