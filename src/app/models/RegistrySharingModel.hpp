#pragma once
// Where the app finds the fleet registry (this machine's registry database
// and the shared system file), its sharing with the pilot's other machines
// through the destination folder, and the one backup of the registry files
// per version. It owns those: others read them through the accessors below
// and call its actions. A sync runs on the model's own background thread and
// reports on the main thread; when the model goes, a sync not yet started is
// dropped, a running one is waited for and nothing more is reported. Main
// thread only, like the app model that owns it.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/BackgroundWork.hpp"
#include "app/base/MainQueue.hpp"
#include "foundation/JSONFileStore.hpp"
#include "identity/LaneDevices.hpp"
#include "platform/AppPaths.hpp"

namespace ferrow {

class FleetRegistryStore;
class PrefsModel;
class RegistryDB;

class RegistrySharingModel {
public:
    struct Hooks {
        // A line for the in-app log ("info", "ok" or "fail"); main thread.
        std::function<void(const std::string& text, const std::string& tag)> log;
        // The pilot ID the registry records are written under, read at the call.
        std::function<std::string()> pilotID;
    };

    // `paths` and `prefs` are read at every call: start-up fills them in
    // after the model is made.
    RegistrySharingModel(MainQueue& queue, const AppPaths& paths, PrefsModel& prefs, Hooks hooks = {});
    RegistrySharingModel(const RegistrySharingModel&) = delete;
    RegistrySharingModel& operator=(const RegistrySharingModel&) = delete;

    // This machine's registry database; none: the registry files alone.
    const std::shared_ptr<RegistryDB>& db() const { return db_; }
    // The fleet registry's system file (the shared one all pilots read).
    [[nodiscard]] std::filesystem::path systemFile() const;
    // The registry as the dialogs see it: the system file, this machine's
    // overlay and the database (one in memory without it).
    [[nodiscard]] FleetRegistryStore store() const;
    // The visible fleet units, as the lane check sees them.
    [[nodiscard]] std::vector<FleetDevice> visibleFleetUnits() const;
    // The folder the registry is shared through with the pilot's other
    // machines, when sharing is on and the destination is a folder; none
    // otherwise (then nothing is synced).
    [[nodiscard]] std::optional<std::filesystem::path> shareFolder() const;

    // Start-up: the database, and another system file (tests).
    void useDatabase(std::shared_ptr<RegistryDB> db) { db_ = std::move(db); }
    void useSystemFile(std::filesystem::path file) { systemFile_ = std::move(file); }

    // One merge and publish in the background; then gets the number of
    // merged changes on the main thread (0 at once when there is nothing to
    // sync). What could not be shared is told in the log.
    void sync(std::function<void(int)> then);
    // Copies the registry files into a backup folder once per version.
    void backUpOnce();

private:
    void log(const std::string& text, const std::string& tag) const;

    MainQueue& queue_;
    const AppPaths& paths_;
    PrefsModel& prefs_;
    Hooks hooks_;
    std::shared_ptr<RegistryDB> db_;
    std::filesystem::path systemFile_;
    // Expires when the model goes: the sync's log lines check it on the
    // main thread before they are told.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    BackgroundWork work_;  // last: stopped and joined first
};

}  // namespace ferrow
