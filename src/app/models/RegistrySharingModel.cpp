/*
 * Locates the registry files, syncs the registry database with a shared folder and backs the files
 * up. The preferences are loaded afresh on every call, so a changed sharing switch counts from the
 * next sync. A sync takes what it needs from the main thread first, then merges and publishes in
 * the background, and its log lines and result come back through the main queue. `useDatabase` has
 * to come before the first sync that should do anything, because without a database `sync` just
 * answers 0.
 */
#include "app/models/RegistrySharingModel.hpp"

#include "app/models/PrefsModel.hpp"
#include "destinations/UploadConfig.hpp"
#include "foundation/Clock.hpp"
#include "foundation/ClockText.hpp"
#include "foundation/Constants.hpp"
#include "foundation/Version.hpp"
#include "identity/FleetRegistryStore.hpp"
#include "identity/RegistryDB.hpp"
#include "identity/RegistryDropQueue.hpp"
#include "identity/RegistrySync.hpp"

namespace fs = std::filesystem;

namespace ferrow {

namespace {
constexpr std::string_view registryShareKey = "registry_share";
constexpr std::string_view registryBackupKey = "registry_backup_for";
constexpr std::string_view overlayFileName = "fleet-registry-overlay.zsh";
}  // namespace

// `paths` and `prefs` are kept by reference and must outlive the model; the hooks are moved in and
// may be empty.
RegistrySharingModel::RegistrySharingModel(MainQueue& queue, const AppPaths& paths, PrefsModel& prefs, Hooks hooks)
    : queue_(queue), paths_(paths), prefs_(prefs), hooks_(std::move(hooks)), work_(queue, "registry-sync") {}

void RegistrySharingModel::log(const std::string& text, const std::string& tag) const {
    if (hooks_.log) hooks_.log(ClockText::prefix() + text, tag);
}

fs::path RegistrySharingModel::systemFile() const {
    return systemFile_.empty() ? fs::path(Constants::fleetRegistryPath) : systemFile_;
}

// Builds a new store on each call, so a changed database, system file or pilot ID is picked up.
// Without a database each call also gets its own empty one in memory, so nothing written there
// carries over to the next call.
FleetRegistryStore RegistrySharingModel::store() const {
    return FleetRegistryStore(systemFile(), paths_.support / overlayFileName, std::nullopt,
                              db_ ? db_ : RegistryDB::inMemory(), hooks_.pilotID ? hooks_.pilotID() : "");
}

std::vector<FleetDevice> RegistrySharingModel::visibleFleetUnits() const {
    const auto devices = LaneDevices::group(store().merged());
    const auto seen = LaneDevices::seenSerials(prefs_.store(), paths_.logs, store());
    return LaneDevices::visible(devices, seen, false);
}

std::optional<fs::path> RegistrySharingModel::shareFolder() const {
    const JSONObject p = prefs_.load();
    // A missing key counts as off: sharing needs an explicit true in the preferences.
    if (!p.getBool(registryShareKey).value_or(false)) return std::nullopt;
    return RegistrySync::dir(UploadConfig::from(p));
}

void RegistrySharingModel::sync(std::function<void(int)> then) {
    const auto folder = shareFolder();
    if (!folder || !db_) {
        if (then) then(0);
        return;
    }
    // Lines from the background reach the log on the main thread, while the
    // model exists.
    auto tell = [this, alive = std::weak_ptr<bool>(alive_), queue = &queue_](std::string text) {
        // The queue may run this after the model is gone, so `alive` is tested before `this` is
        // touched. The test holds because both it and the model's destruction belong to the main
        // thread.
        queue->post([this, alive, text = std::move(text)] {
            if (alive.lock()) log(text, "fail");
        });
    };
    // What the merge refuses (a damaged state file of another machine) is
    // told in the app's log.
    RegistrySync sync(*folder, RegistryDropQueue::hostname(), tell);
    // Read here because the hook belongs to the main thread; the background task gets a plain
    // copy, and shares ownership of the database.
    const std::string pilot = hooks_.pilotID ? hooks_.pilotID() : "";
    work_.run<int>(
        [sync = std::move(sync), db = db_, pilot, tell](std::stop_token stop) {
            const int merged = sync.merge(*db, Clock::system().utcISOZ(), stop);
            // Stopped, the merge is not whole: this computer's copy waits for the next sync.
            if (stop.stop_requested()) return merged;
            // A failed publish is only logged: the merge already stands, so its count still
            // reaches `then`.
            if (!sync.publish(*db, pilot, Clock::system().utcISOZ())) {
                tell("Registry not shared — could not write this computer's copy to " + sync.folder().string() + ".");
            }
            return merged;
        },
        [then = std::move(then)](int merged) {
            if (then) then(merged);
        });
}

void RegistrySharingModel::backUpOnce() {
    const std::string version = appVersion();
    // The stored marker is compared for equality, so any change of version, even to an older one,
    // leads to a new backup.
    if (prefs_.load().getString(registryBackupKey) == version) return;
    const fs::path folder = paths_.support / "registry-backups" / (version + "-" + Clock::system().utcStamp());
    std::vector<std::string> failures;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) failures.push_back(folder.string() + ": " + ec.message());
    for (const fs::path& file : {systemFile(), paths_.support / overlayFileName}) {
        std::error_code exists;
        // A registry file that does not exist is skipped and does not count as a failure.
        if (!fs::exists(file, exists)) continue;
        std::error_code copy;
        fs::copy_file(file, folder / file.filename(), fs::copy_options::overwrite_existing, copy);
        if (copy) failures.push_back(file.filename().string() + ": " + copy.message());
    }
    // Tried once per version, whatever happened; "backed up" only when every
    // copy is there.
    if (prefs_.file()) {
        // Without a preferences file no marker can be kept, and the next call backs up again into
        // a folder with a new time stamp.
        if (const Result<void> saved = prefs_.update([&](JSONObject& p) { p.set(registryBackupKey, JSONValue(version)); });
            !saved) {
            log("Settings not saved — " + saved.error().message, "fail");
        }
    }
    if (failures.empty()) {
        log("Registry copies backed up to " + folder.string() + ".", "info");
        return;
    }
    for (const std::string& failure : failures) log("Registry backup failed — " + failure, "fail");
}

}  // namespace ferrow
