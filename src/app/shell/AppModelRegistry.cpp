// Sharing the fleet registry with the pilot's other machines through the
// destination folder, and the one backup of the registry files per version.

#include "app/shell/AppModel.hpp"
#include "app/shell/LoginItem.hpp"
#include "destinations/UploadConfig.hpp"
#include "foundation/ClockText.hpp"
#include "foundation/Clock.hpp"
#include "foundation/Constants.hpp"
#include "foundation/Version.hpp"
#include "identity/RegistryDB.hpp"
#include "identity/RegistryDropQueue.hpp"
#include "identity/RegistrySync.hpp"
#include "app/shell/PostUpdateCheck.hpp"

namespace fs = std::filesystem;

namespace ferrow {

namespace {
constexpr std::string_view shareKey = "registry_share";
// The value stored under this key is the version whose backup was last attempted, not a yes or no,
// so a new version no longer matches it and brings a new backup.
constexpr std::string_view backupKey = "registry_backup_for";
}  // namespace

// Gives a folder only when the switch is stored as true; a missing value counts as off. The switch
// and the destination come from the same loaded preferences, so a save in between cannot mix an
// old answer with a new one.
std::optional<fs::path> AppModel::registryShareFolder() const {
    const JSONObject p = prefs_.load();
    if (!p.getBool(shareKey).value_or(false)) return std::nullopt;
    return RegistrySync::dir(UploadConfig::from(p));
}

// With sharing off or no database, the callback runs at once, inside this call, with 0. Otherwise
// it is posted to the queue after the worker ends, so a caller must cope with both timings.
void AppModel::syncRegistry(std::function<void(int)> then) {
    const auto folder = registryShareFolder();
    if (!folder || !registryDB) {
        if (then) then(0);
        return;
    }
    // What the merge refuses (a damaged state file of another machine) is
    // told in the app's log.
    RegistrySync sync(*folder, RegistryDropQueue::hostname(), [this](const std::string& line) {
        // This is called from the worker during the merge, so the line is copied and posted to the
        // queue rather than logged from that thread.
        queue_.post([this, line] { addLog(ClockText::prefix() + line, "fail"); });
    });
    // The worker takes the database handle and the pilot as they are now; a later change of either
    // on the model does not reach a run already under way.
    workers_.emplace_back([this, sync = std::move(sync), db = registryDB, pilot = pilotID,
                           then = std::move(then)](std::stop_token) {
        // Merging comes before publishing: both use the same database, so the copy written for the
        // other machines is made after their entries were taken in.
        const int merged = sync.merge(*db, Clock::system().utcISOZ());
        if (!sync.publish(*db, pilot, Clock::system().utcISOZ())) {
            queue_.post([this, folder = sync.folder()] {
                addLog(ClockText::prefix() + "Registry not shared — could not write this computer's copy to " +
                           folder.string() + ".",
                       "fail");
            });
        }
        // Posted after any publish failure, so that line is queued first. The callback gets the
        // merge count even when publishing failed.
        if (then) queue_.post([then, merged] { then(merged); });
    });
}

void AppModel::backUpRegistryOnce() {
    const std::string version = appVersion();
    // Before the first backup nothing is stored, and an empty optional never equals a string, so
    // the backup goes ahead.
    if (prefs_.load().getString(backupKey) == version) return;
    const fs::path folder = paths.support / "registry-backups" / (version + "-" + Clock::system().utcStamp());
    const fs::path system = fleetRegistrySystemFile.empty() ? fs::path(Constants::fleetRegistryPath)
                                                            : fleetRegistrySystemFile;
    std::vector<std::string> failures;
    std::error_code ec;
    fs::create_directories(folder, ec);
    // A folder that could not be made does not end the attempt: the copies are still tried, and
    // each that fails adds its own line.
    if (ec) failures.push_back(folder.string() + ": " + ec.message());
    for (const fs::path& file : {system, paths.support / "fleet-registry-overlay.zsh"}) {
        std::error_code exists;
        // A source that is not there is skipped without counting as a failure, so a computer with
        // no overlay can still end with the success line.
        if (!fs::exists(file, exists)) continue;
        std::error_code copy;
        // The error code form keeps a failed copy from throwing, so the second file is tried even
        // when the first could not be copied.
        fs::copy_file(file, folder / file.filename(), fs::copy_options::overwrite_existing, copy);
        if (copy) failures.push_back(file.filename().string() + ": " + copy.message());
    }
    // Tried once per version, whatever happened; "backed up" only when every
    // copy is there.
    savePrefs([&](JSONObject& p) { p.set(backupKey, JSONValue(version)); });
    if (failures.empty()) {
        addLog(ClockText::prefix() + "Registry copies backed up to " + folder.string() + ".", "info");
        return;
    }
    for (const std::string& failure : failures) addLog(ClockText::prefix() + "Registry backup failed — " + failure, "fail");
}

// Does nothing in a sandbox. Otherwise the order matters: the registry backup saves its own key
// first, then the preferences are read, compared with this launch, and only then overwritten with
// the new versions.
void AppModel::keepAliveOnLaunch(const LoginItem& loginItem, const std::string& osVersion,
                                 const std::string& appBuild) {
    if (sandboxed_) return;
    loginItem.clearUserQuit();
    backUpRegistryOnce();
    const JSONObject p = prefs_.load();
    // On a first launch neither key is stored, and an empty optional differs from any string, so
    // that launch counts as changed.
    const bool changed = p.getString("last_os_version") != osVersion || p.getString("last_app_build") != appBuild;
    if (const auto healed = loginItem.selfHeal(changed)) addLog(ClockText::prefix() + *healed, "info");
    savePrefs([&](JSONObject& q) {
        q.set("last_os_version", JSONValue(osVersion));
        q.set("last_app_build", JSONValue(appBuild));
    });
    // Either a stored wish or an item already enabled is enough, so a wanted login item that is
    // currently off still gets its watchdog.
    if (p.getBool(PostUpdateCheck::loginWantedKey).value_or(false) || loginItem.enabled()) {
        // systemctl may take its time: the answer comes back later, on the
        // main thread, while the launch goes on.
        loginItem.installWatchdogThen([this](std::optional<std::string> problem) {
            if (problem) addLog(ClockText::prefix() + *problem, "fail");
        });
    }
}

}  // namespace ferrow
