/*
 * Decides where footage is staged and where local copies are kept, measures the free space there,
 * and fills the menu the storage folder is picked from. Slow questions to the file system run as
 * background jobs on copies of the settings, and their callbacks write the answers into the
 * model's members without a lock. A folder check leaves its answer in found_, which the path
 * getters and the menu read instead of asking the disk again. Settings can change while a job
 * runs, so folder checks, measurements and caching tries carry a generation number, and an answer
 * with an old number is dropped.
 */
#include "app/models/StorageModel.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <utility>

#include "app/models/PrefsModel.hpp"
#include "destinations/DeliveryPending.hpp"
#include "destinations/LocalCopy.hpp"
#include "destinations/StorageArea.hpp"
#include "foundation/ClockText.hpp"
#include "platform/DiskFacts.hpp"
#include "platform/VolumesRoot.hpp"

namespace fs = std::filesystem;

namespace ferrow {

namespace {

// Two pairs of keys are tied together: setStorageArea writes local_repo_path along with a chosen
// area, while storeCaching and applyLocalRepo give local_repo_enabled and accelerated_caching the
// same value.
constexpr std::string_view localRepoPathKey = "local_repo_path";
constexpr std::string_view localRepoEnabledKey = "local_repo_enabled";
constexpr std::string_view acceleratedKey = "accelerated_caching";
constexpr std::string_view stagingVolumeKey = "staging_volume";

// Expands "~" alone and a leading "~/"; a form such as "~name/x" passes through unchanged. The
// slash is cut off as well, because joining an absolute right-hand path with fs::path would
// discard home.
std::string expandTilde(const std::string& path, const fs::path& home) {
    if (path == "~") return home.string();
    if (path.starts_with("~/")) return (home / path.substr(2)).string();
    return path;
}

// Takes the text by value so it can upper-case its own copy. The match is by substring, so "vfat",
// "exfat" and "msdos" all count. The cast to unsigned char is needed because toupper is undefined
// for negative char values.
bool isFATFamily(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text.find("FAT") != std::string::npos || text.find("MSDOS") != std::string::npos;
}

// The volume root a path lies in, and the volume's own folder there.
std::optional<fs::path> volumeOf(const fs::path& path, const std::vector<std::string>& roots) {
    // Normalising works on the text alone and does not touch the disk. With root "/media/u", the
    // path "/media/u/CARD/a/b" leaves "CARD/a/b" and gives "/media/u/CARD".
    const std::string text = path.lexically_normal().string();
    for (const std::string& root : roots) {
        // The added slash keeps root "/media/u" from matching "/media/u2/CARD", and keeps the root
        // itself from counting as a volume.
        if (!text.starts_with(root + "/")) continue;
        const std::string rest = text.substr(root.size() + 1);
        return fs::path(root) / rest.substr(0, rest.find('/'));
    }
    return std::nullopt;
}

// The volume a folder lies on, measured; a folder not made yet at its
// nearest existing ancestor. None when it cannot be measured. Blocks while
// the volume answers.
std::optional<StorageModel::VolumeSpace> measureVolume(fs::path folder) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link ends the climb. statvfs then fails
    // on it and the result is none, not the figures of the parent's volume.
    while (!folder.empty() && folder != folder.root_path() && !fs::exists(fs::symlink_status(folder, ec)))
        folder = folder.parent_path();
    struct statvfs st {};
    if (folder.empty() || ::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
    // Block counts from statvfs are in units of f_frsize, and f_bavail is what an unprivileged
    // process may use. GB are decimal here: 250,000,000 blocks of 4096 bytes give 1024 GB.
    const double block = double(st.f_frsize);
    return StorageModel::VolumeSpace{double(st.f_bavail) * block / 1e9, double(st.f_blocks) * block / 1e9};
}

// Builds the answers taken from the real machine. drives, chooseFolder and openFolder are not set
// here, so withDefaults takes those from system_ alone.
StorageModel::System systemStorage() {
    StorageModel::System s;
    s.mounts = [] { return StagingFallback::mountsUnderVolumes(); };
    // Internal or FAT: a medium that says it is not removable, or a
    // FAT-family file system.
    s.internalOrFAT = [](const StagingFallback::MountInfo& mount) {
        if (isFATFamily(mount.fsType)) return true;
        const auto facts = DiskFactsReader::shared()->facts(mount.path);
        // A mount with no facts is not called internal, so look can still offer it in the menu if
        // it is writable.
        if (!facts) return false;
        if (facts->fileSystem && isFATFamily(*facts->fileSystem)) return true;
        return facts->removable == false;
    };
    s.writable = [](const std::string& path) { return ::access(path.c_str(), W_OK) == 0; };
    s.cloudSynced = [](const std::string& path) {
        return StorageArea::isICloudSynced(path, AppPaths::Environment::ofProcess().home, std::nullopt);
    };
    s.volumeRoots = [] { return VolumesRoot::roots(); };
    s.volumeSpace = measureVolume;
    return s;
}

// A measured row is kept while it is younger than the refresh time.
std::optional<HUD::Line> freshRow(const std::optional<StorageModel::MeasuredRow>& row, StorageModel::TimePoint now) {
    if (!row) return std::nullopt;
    const double age = std::chrono::duration<double>(now - row->at).count();
    // A negative age means the clock reads earlier than the row's stamp. Such a row counts as
    // stale, otherwise it would stay fresh until the clock caught up.
    if (age >= 0 && age < HUD::stagingRefreshSec) return row->line;
    return std::nullopt;
}

}  // namespace

// Tests a folder by really writing to it. Returns none when that worked, otherwise a sentence for
// the user. Missing folders on the way are created and stay there afterwards.
std::optional<std::string> StorageModel::probeWritable(const std::string& path) {
    const auto refused = [&](const std::string& why) {
        return "Can't write to " + path + ": " + why +
               ". If the system blocked it, allow Ferrow to use that folder in the desktop's privacy settings "
               "(or the folder's permissions), or pick another folder.";
    };
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return refused(ec.message());
    // The process id in the name keeps two running instances from writing and removing the same
    // probe file.
    const fs::path probe = fs::path(path) / (".ferrow-probe-" + std::to_string(::getpid()));
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        if (!out) return refused(std::strerror(errno));
        out << "ok";
        // Flushing pushes the two bytes out of the stream's buffer, so that a refused write shows
        // in the stream's state here and not unnoticed at closing.
        out.flush();
        if (!out) return refused(std::strerror(errno));
    }
    // fs::remove returns false without an error when the file was not there, hence the separate
    // message for that case.
    if (!fs::remove(probe, ec) || ec) return refused(ec ? ec.message() : std::string("the test file vanished"));
    return std::nullopt;
}

StorageModel::StorageModel(MainQueue& queue, const AppPaths& paths, PrefsModel& prefs, Hooks hooks)
    : queue_(queue),
      paths_(paths),
      prefs_(prefs),
      hooks_(std::move(hooks)),
      measureWork_(queue, "storage-measure", BackgroundWork::Ending::leave),
      deliveryWork_(queue, "delivery-count", BackgroundWork::Ending::leave),
      checkWork_(queue, "storage-check", BackgroundWork::Ending::leave),
      probeWork_(queue, "caching-probe", BackgroundWork::Ending::leave),
      namesWork_(queue, "volume-names", BackgroundWork::Ending::leave) {}

void StorageModel::log(const std::string& text, const std::string& tag) const {
    if (hooks_.log) hooks_.log(ClockText::prefix() + text, tag);
}

// Without a settings file the mutation is not run and the result is still success, so callers go
// on with the change in memory. A failed write is logged here, which is why some callers discard
// the result.
Result<void> StorageModel::save(const JSONFileStore::Mutation& mutation) {
    const auto notice = changed_.notice();
    if (!prefs_.file()) return {};
    Result<void> saved = prefs_.update(mutation);
    if (!saved) log("Settings not saved — " + saved.error().message, "fail");
    return saved;
}

// Lays the answers set in system_ over the real ones, member by member, so a partly filled system_
// still works. The result is a copy, which a background job can hold without touching the model.
StorageModel::System StorageModel::withDefaults() const {
    System s = systemStorage();
    if (system_.mounts) s.mounts = system_.mounts;
    if (system_.internalOrFAT) s.internalOrFAT = system_.internalOrFAT;
    if (system_.writable) s.writable = system_.writable;
    if (system_.cloudSynced) s.cloudSynced = system_.cloudSynced;
    if (system_.volumeRoots) s.volumeRoots = system_.volumeRoots;
    if (system_.volumeSpace) s.volumeSpace = system_.volumeSpace;
    s.drives = system_.drives;
    s.chooseFolder = system_.chooseFolder;
    s.openFolder = system_.openFolder;
    return s;
}

std::vector<std::string> StorageModel::volumeRoots() const {
    return system_.volumeRoots ? system_.volumeRoots() : VolumesRoot::roots();
}

// The folder counts as absent when the last check looked at this same text and found it unmounted.
// Before the first check, or right after the setting changed, found_ says nothing about it and the
// folder is taken as present.
std::optional<fs::path> StorageModel::areaOf(const std::string& stored) const {
    if (stored.empty()) return std::nullopt;
    // A folder on a removable volume counts only while that volume is mounted.
    if (found_ && found_->area == stored && !found_->areaMounted) return std::nullopt;
    return fs::path(expandTilde(stored, AppPaths::Environment::ofProcess().home));
}

std::optional<fs::path> StorageModel::storageArea() const {
    return areaOf(prefs_.load().getString(StorageArea::prefKey).value_or(""));
}

bool StorageModel::cloudSynced(const std::string& path) const {
    return system_.cloudSynced ? system_.cloudSynced(path) : systemStorage().cloudSynced(path);
}

// The storage area comes first and the older path key is a fallback. Callers must handle an empty
// path even when enabled is true.
StorageModel::LocalRepo StorageModel::localRepoSettings() const {
    const JSONObject p = prefs_.load();
    LocalRepo repo;
    repo.enabled = p.getBool(localRepoEnabledKey).value_or(false);
    if (const auto area = storageArea()) {
        repo.path = *area;
    } else if (const auto stored = p.getString(StorageArea::prefKey); stored && !stored->empty()) {
        // Stopping here matters: setStorageArea writes the folder under the older key too, so
        // falling through would bring back the path that is not mounted.
        repo.path.reset();  // configured, but its volume is not mounted
    } else if (const auto older = p.getString(localRepoPathKey)) {
        repo.path = expandTilde(*older, AppPaths::Environment::ofProcess().home);
    }
    return repo;
}

// Tries the hook, the storage area, the older staging volume and then the app's support folder, in
// that order. Mount states come from found_, so when the area's drive is gone the answer changes
// once a check has noticed it.
fs::path StorageModel::effectiveStagingRoot() const {
    if (hooks_.effectiveStagingRoot) return hooks_.effectiveStagingRoot();
    const JSONObject p = prefs_.load();
    if (const auto area = areaOf(p.getString(StorageArea::prefKey).value_or(""))) return StorageArea::stagingRoot(*area);
    const std::string volume = p.getString(stagingVolumeKey).value_or("");
    // The older staging volume unless the last check found it gone.
    const bool gone = found_ && found_->stagingVolume == volume && !found_->stagingVolumeMounted;
    if (!volume.empty() && !gone) return fs::path(volume) / StagingFallback::stagingFolderName;
    return paths_.support / "staging";
}

// Runs inside the background job without access to the model, so the settings and the system
// functions arrive as parameters. The answer goes back as one Found.
StorageModel::Found StorageModel::look(const std::string& area, const std::optional<DriveIdentity>& areaDrive,
                                       const std::string& stagingVolume, const fs::path& home, const System& s) {
    Found found;
    found.area = area;
    found.stagingVolume = stagingVolume;
    std::error_code ec;
    if (!area.empty()) {
        // The drive the area was chosen on, mounted where it was: a bare
        // mount-point folder left behind by an unmounted drive is not it.
        const fs::path expanded = expandTilde(area, home);
        found.areaMounted = StorageArea::onItsDrive(expanded, areaDrive, s.volumeRoots(), s.drives);
        // Filled when the area is mounted and no drive is on record yet. applyFound takes a value
        // here as the signal to store the drive.
        if (found.areaMounted && !areaDrive) found.areaDrive = StorageArea::driveFor(expanded, s.volumeRoots(), s.drives);
        found.areaCloudSynced = s.cloudSynced(expanded.string());
    }
    // The error code turns a failed lookup into "not mounted" where the other overload would
    // throw.
    found.stagingVolumeMounted = !stagingVolume.empty() && fs::exists(stagingVolume, ec);
    for (const StagingFallback::MountInfo& mount : s.mounts()) {
        if (mount.readOnly || mount.from.starts_with("valdrisk:")) continue;
        const std::string name = fs::path(mount.path).filename().string();
        // The path "/" has an empty filename, so the root file system drops out here along with
        // hidden mounts.
        if (name.empty() || name.starts_with(".")) continue;
        // These tests apply to local mounts. A network mount skips them and is offered without
        // being asked whether it is writable.
        if (mount.isLocal && (s.internalOrFAT(mount) || !s.writable(mount.path))) continue;
        // Integer division rounds down: 1,999,999,999 free bytes read as "1 GB free".
        const std::string label = name + " (" + std::to_string(mount.freeBytes / 1'000'000'000ULL) + " GB free)";
        // The option's path is a folder on the drive, not the drive's root; choosing the entry
        // stores that folder as the area.
        found.drives.push_back({label, mount.path + "/" + std::string(StorageArea::keptFolderOnStagingVolume)});
    }
    return found;
}

void StorageModel::checkFolders() {
    // Raised before the early return on purpose: a request made during a check makes the running
    // answer out of date. If check 1 is running and a second call raises the count to 2, the
    // callback sees 1, drops its answer and starts check 3.
    ++checkGeneration_;
    if (checking_) return;  // the answer under way is not kept; the folders are checked again after it
    checking_ = true;
    const JSONObject p = prefs_.load();
    checkWork_.run<Found>(
        [area = p.getString(StorageArea::prefKey).value_or(""),
         drive = DriveIdentity::fromJSON(p.get(StorageArea::driveKey)),
         volume = p.getString(stagingVolumeKey).value_or(""), home = AppPaths::Environment::ofProcess().home,
         system = withDefaults()](std::stop_token) { return look(area, drive, volume, home, system); },
        [this, generation = checkGeneration_](Found found) {
            const auto notice = changed_.notice();
            // Must be cleared before the generation test, since the checkFolders call below would
            // otherwise return at once and no new check would start.
            checking_ = false;
            if (generation != checkGeneration_) {
                checkFolders();  // checked before a change: checked again
                return;
            }
            applyFound(std::move(found));
        });
}

void StorageModel::applyFound(Found found) {
    const auto notice = changed_.notice();
    // Both values depend on found_, so they have to be taken before it is replaced. Comparing them
    // afterwards shows which status rows now describe another folder.
    const fs::path stagingBefore = effectiveStagingRoot();
    const LocalRepo localBefore = localRepoSettings();
    found_ = std::move(found);
    // The drive the area is on is noted once, at the first check that finds
    // it there: from then on only that drive, mounted there, holds the area.
    if (found_->areaDrive && prefs_.file()) {
        const JSONObject p = prefs_.load();
        if (p.getString(StorageArea::prefKey).value_or("") == found_->area && !p.contains(StorageArea::driveKey)) {
            (void)save([area = found_->area, drive = *found_->areaDrive](JSONObject& q) {
                // The area is compared again inside the mutation, because the stored choice may no
                // longer be the one that was checked.
                if (q.getString(StorageArea::prefKey).value_or("") == area) q.set(StorageArea::driveKey, drive.json());
            });
        }
    }
    // The status rows follow folders the check moved.
    if (effectiveStagingRoot() != stagingBefore) drop(staging_);
    if (localRepoSettings() != localBefore) drop(local_);
    // The cloud notice is given for the folder just chosen, not for a check that happened to run
    // for another reason.
    if (noticeFor_ && found_->area == *noticeFor_) {
        if (hooks_.notice) {
            if (found_->areaCloudSynced) {
                hooks_.notice("⚠ A cloud drive syncs this folder — it would upload your footage to the cloud. Choose "
                              "a drive instead.");
            } else {
                hooks_.notice(std::nullopt);
            }
        }
    }
    noticeFor_.reset();  // answered, or the choice did not stay
    if (!menuGiven_) buildMenu();
}

void StorageModel::volumesChanged() { checkFolders(); }

std::optional<HUD::Line> StorageModel::stagingRow(TimePoint now) const { return freshRow(staging_.kept, now); }
std::optional<HUD::Line> StorageModel::localRow(TimePoint now) const { return freshRow(local_.kept, now); }
// kept is the row that goes stale and can be dropped, while shown is the last text on display.
// Keeping both lets a row stay readable while it is measured again.
void StorageModel::keepStagingRow(TimePoint now, const HUD::Line& line) const {
    staging_.kept = MeasuredRow{now, line};
    staging_.shown = line;
}
void StorageModel::keepLocalRow(TimePoint now, const HUD::Line& line) const {
    local_.kept = MeasuredRow{now, line};
    local_.shown = line;
}

// Raising the generation makes a measurement already under way useless when it returns. shown is
// left alone, so the old text stays up until the new one arrives.
void StorageModel::drop(Measured& row) {
    row.kept.reset();
    ++row.generation;
}

// Returns a fresh row if there is one. Otherwise it starts a measurement and answers with the last
// text shown, or "checking…" before the first result.
HUD::Line StorageModel::stagingLine(TimePoint now) const {
    if (const auto kept = stagingRow(now)) return *kept;
    if (!staging_.measuring) {
        staging_.measuring = true;
        // While a card has been moved elsewhere, the row describes that folder and not the
        // configured one.
        const fs::path folder = override_ ? fs::path(*override_) : effectiveStagingRoot();
        measureWork_.run<std::optional<VolumeSpace>>(
            [folder, measure = withDefaults().volumeSpace](std::stop_token) { return measure(folder); },
            [this, generation = staging_.generation](std::optional<VolumeSpace> space) {
                const auto notice = changed_.notice();
                // Cleared even when the answer is discarded below. Nothing restarts the
                // measurement here; the next call to stagingLine does.
                staging_.measuring = false;
                if (generation != staging_.generation) return;  // measured before a change: measured again
                // Stamped with the time the answer arrives, so a volume that took long to respond
                // still gets its full refresh time.
                keepStagingRow(queue_.now(), space ? HUD::staging(space->freeGB, space->totalGB)
                                                   : HUD::Line{"unavailable", LocalCopy::HUDColor::yellow});
            });
    }
    return staging_.shown.value_or(HUD::Line{"checking…", LocalCopy::HUDColor::gray});
}

HUD::Line StorageModel::localLine(TimePoint now) const {
    if (const auto kept = localRow(now)) return *kept;
    if (!local_.measuring) {
        local_.measuring = true;
        const LocalRepo repo = localRepoSettings();
        const std::string last = prefs_.load().getString("local_repo_last").value_or("");
        measureWork_.run<HUD::Line>(
            [repo, last, measure = withDefaults().volumeSpace](std::stop_token) {
                std::optional<VolumeSpace> space;
                // With copies switched off or no folder known, the disk is not asked at all and
                // the row is built with 0 GB free.
                if (repo.enabled && repo.path) space = measure(*repo.path);
                const std::optional<std::string> path = repo.path ? std::optional(repo.path->string()) : std::nullopt;
                const LocalCopy::HUDRow built = LocalCopy::hudStatus(repo.enabled, path, space ? space->freeGB : 0, last);
                // Switched off reads red; on without a usable folder keeps the builder's gray.
                return HUD::Line{built.text, repo.enabled ? built.color : LocalCopy::HUDColor::red};
            },
            [this, generation = local_.generation](HUD::Line line) {
                const auto notice = changed_.notice();
                local_.measuring = false;
                if (generation != local_.generation) return;  // measured before a change: measured again
                keepLocalRow(queue_.now(), line);
            });
    }
    return local_.shown.value_or(HUD::Line{"checking…", LocalCopy::HUDColor::gray});
}

void StorageModel::forgetMeasuredRows() {
    const auto notice = changed_.notice();
    drop(staging_);
    drop(local_);
}

// An empty folder means the computer's own disk. That removes the area and its drive but leaves
// the older path key, where localRepoSettings still looks.
Result<void> StorageModel::setStorageArea(const std::optional<fs::path>& folder) {
    const auto notice = changed_.notice();
    Result<void> stored = save([&](JSONObject& p) {
        // A new choice: its drive is noted at the check that follows.
        p.remove(StorageArea::driveKey);
        if (!folder) {
            p.remove(StorageArea::prefKey);
            return;
        }
        p.set(StorageArea::prefKey, JSONValue(folder->string()));
        p.set(localRepoPathKey, JSONValue(folder->string()));
    });
    forgetMeasuredRows();
    // A folder's notice comes with its check: whether the cloud drive syncs
    // it is asked in the background.
    noticeFor_.reset();
    // Set before checkFolders below, because applyFound compares it with the area it checked. A
    // folder that could not be stored gets no notice.
    if (folder && stored) noticeFor_ = folder->string();
    else if (!folder && hooks_.notice) hooks_.notice(std::nullopt);
    checkFolders();
    // A choice that was not stored is not announced as made: the failure
    // line above says what happened.
    if (folder && stored) log("Cache drive: " + folder->string(), "info");
    return stored;
}

// The menu is built twice: at once from the last check, then again when the new check comes in.
void StorageModel::refreshStagingMenu() {
    menuGiven_ = false;
    buildMenu();
    checkFolders();
}

// Rebuilds the options from found_ and override_, then works out which entry is selected. Without
// a check so far, the menu holds the "checking" entry in place of drives.
void StorageModel::buildMenu() {
    const auto notice = changed_.notice();
    std::vector<StagingOption> options;
    std::optional<fs::path> area;
    if (found_) {
        options.push_back({std::string(StagingOption::internalLabel), std::nullopt});
        options.insert(options.end(), found_->drives.begin(), found_->drives.end());
        area = storageArea();
        // An area that matches none of the drive entries gets its own entry, so the folder in use
        // can be shown as selected.
        if (area && std::none_of(options.begin(), options.end(),
                                 [&](const StagingOption& o) { return o.path == area->string(); })) {
            options.push_back({"Folder: " + area->string(), area->string()});
        }
    } else {
        // Not checked yet: the entry in use is not known either.
        options.push_back({std::string(StagingOption::checkingLabel), std::string(StagingOption::checkingMarker)});
    }
    options.push_back({std::string(StagingOption::chooseLabel), std::string(StagingOption::chooseMarker)});
    if (override_) {
        const fs::path override(*override_);
        const auto volume = volumeOf(override, volumeRoots());
        // Moved off the volumes, a card stages on this computer's own disk.
        const std::string name = volume ? volume->filename().string() : std::string(StagingFallback::internalLabel);
        options.insert(options.begin(), {"In use: " + name + " (this card only — the chosen Storage was full)",
                                         std::string(StagingOption::inUseMarker)});
    }
    if (options != options_) options_ = std::move(options);

    const auto firstWhere = [&](auto&& test) -> std::optional<std::string> {
        for (const StagingOption& o : options_) {
            if (test(o)) return o.label;
        }
        return std::nullopt;
    };
    // Entries are matched by path because a drive's label includes its free space: "CARD (120 GB
    // free)" may come back as "CARD (118 GB free)". selection_ then takes the new label.
    std::optional<std::string> chosen;
    if (override_) chosen = firstWhere([](const StagingOption& o) { return o.path == StagingOption::inUseMarker; });
    else if (!found_) chosen = std::string(StagingOption::checkingLabel);
    else if (area) chosen = firstWhere([&](const StagingOption& o) { return o.path == area->string(); });
    else chosen = firstWhere([](const StagingOption& o) { return !o.path; });
    if (chosen) {
        selection_ = *chosen;
    } else if (!firstWhere([&](const StagingOption& o) { return o.label == selection_; })) {
        selection_ = options_.front().label;
    }
}

// Shows a menu supplied by the caller. Finished checks leave it in place until refreshStagingMenu,
// chooseStorageFolder or applyLocalRepo clears menuGiven_.
void StorageModel::showStagingMenu(std::vector<StagingOption> options, std::string selection) {
    const auto notice = changed_.notice();
    options_ = std::move(options);
    selection_ = std::move(selection);
    menuGiven_ = true;
}

void StorageModel::chooseStaging(const std::string& label) {
    const auto notice = changed_.notice();
    const auto it = std::find_if(options_.begin(), options_.end(),
                                 [&](const StagingOption& o) { return o.label == label; });
    if (it == options_.end()) return;
    // A copy, because the calls below may lead to a new options_ vector, which would leave the
    // iterator dangling.
    const StagingOption option = *it;
    // The shell's hooks, when set, stand in for the model's own choosers
    // (the questions' tests drive the picker through them).
    if (option.path == StagingOption::chooseMarker) {
        if (hooks_.chooseStorageFolder) hooks_.chooseStorageFolder();
        else chooseStorageFolder();
        return;
    }
    if (option.path == StagingOption::checkingMarker) return;
    selection_ = option.label;
    // The "In use" entry tells about the current card and stores nothing.
    if (option.path == StagingOption::inUseMarker) return;
    if (hooks_.setStorageArea) hooks_.setStorageArea(option.path);
    else (void)setStorageArea(option.path ? std::optional<fs::path>(*option.path) : std::nullopt);
}

void StorageModel::chooseStorageFolder() {
    const std::optional<std::string> picked = system_.chooseFolder ? system_.chooseFolder() : std::nullopt;
    if (picked) (void)setStorageArea(fs::path(*picked));  // checks the folders again
    menuGiven_ = false;
    // Runs after a cancelled chooser too, which puts the selection back on the entry that is
    // really in use.
    buildMenu();
}

// Points staging at another folder until stagingRestored. The row is dropped so the next one
// measures the new place; the menu follows at its next build.
void StorageModel::stagingMoved(const std::string& folder) {
    const auto notice = changed_.notice();
    override_ = folder;
    drop(staging_);
}

void StorageModel::stagingRestored() {
    const auto notice = changed_.notice();
    override_.reset();
    drop(staging_);
}

// Switching off is stored directly. Switching on needs a folder, and with a probe hook that folder
// is tried first, so the switch changes when the answer comes.
void StorageModel::setAcceleratedCaching(bool on) {
    const auto notice = changed_.notice();
    if (on && tryingFolder_) return;  // asked already: the try under way answers
    ++cachingGeneration_;             // a try under way is of no use any more
    tryingFolder_.reset();
    if (on) {
        const LocalRepo repo = localRepoSettings();
        if (!repo.path) {
            accelerated_ = false;
            // Picking a folder here does not turn caching on; the switch has to be set again
            // afterwards.
            chooseStorageFolder();
            return;
        }
        if (hooks_.probeWritable) {
            tryCachingFolder(*repo.path);
            return;
        }
    }
    storeCaching(on);
}

void StorageModel::tryCachingFolder(const fs::path& folder) {
    tryingFolder_ = folder;
    // The job holds copies only: it may outlive the model on a drive that stalls.
    probeWork_.run<std::optional<std::string>>(
        [probe = hooks_.probeWritable, path = folder.string()](std::stop_token) { return probe(path); },
        [this, generation = cachingGeneration_, folder](std::optional<std::string> problem) {
            const auto notice = changed_.notice();
            if (generation != cachingGeneration_) return;  // the switch was flipped since
            tryingFolder_.reset();
            const LocalRepo repo = localRepoSettings();
            // An empty path also differs from folder, so a drive that went away during the try
            // ends up here.
            if (repo.path != folder) {
                // The folder changed while it was tried: the one in use now
                // is tried in its turn; without one the switch stays off.
                accelerated_ = false;
                if (repo.path) tryCachingFolder(*repo.path);
                return;
            }
            if (problem) {
                accelerated_ = false;
                log("Accelerated Caching NOT enabled — " + *problem, "fail");
                return;
            }
            storeCaching(true);
        });
}

void StorageModel::storeCaching(bool on) {
    const auto notice = changed_.notice();
    const Result<void> stored = save([on](JSONObject& p) {
        p.set(localRepoEnabledKey, JSONValue(on));
        p.set(acceleratedKey, JSONValue(on));
    });
    drop(local_);
    // A failed write was already logged by save, so what remains is to bring the switch back in
    // line.
    if (!stored) {
        // The switch shows what is stored, which the next card goes by.
        loadSwitch(prefs_.load());
        return;
    }
    localCopyOn_ = on;
    accelerated_ = on;
    log("Accelerated Caching " +
            (on ? std::string("ON") : std::string("OFF — copies already kept stay until you confirm delivery")) +
            ". Applies from the next card.",
        "info");
}

void StorageModel::applyLocalRepo(bool enabled, const std::string& path) {
    const auto notice = changed_.notice();
    ++cachingGeneration_;  // this choice stands over a try of the switch under way
    tryingFolder_.reset();
    // Keeping copies and the Accelerated Caching switch are one setting:
    // the switch, the status row and the log say the same.
    const Result<void> stored = save([enabled](JSONObject& p) {
        p.set(localRepoEnabledKey, JSONValue(enabled));
        p.set(acceleratedKey, JSONValue(enabled));
        p.set(localRepoSetupKey, JSONValue(true));
    });
    (void)setStorageArea(fs::path(path));  // checks the folders again
    menuGiven_ = false;
    buildMenu();
    // Judges the first save, the one holding the switch. setStorageArea makes a second save, whose
    // failure is logged there.
    if (!stored) {
        // The switch shows what is stored, which the next card goes by.
        loadSwitch(prefs_.load());
        localCopyOn_ = localRepoSettings().enabled;
        drop(local_);
        return;
    }
    localCopyOn_ = enabled;
    accelerated_ = enabled;
    drop(local_);
    log("Accelerated Caching " + (enabled ? "ON → " + path : std::string("OFF")) + ".", "info");
}

// Settings that hold just the older enabled key still work: with local_repo_enabled true and no
// accelerated_caching the switch reads on, and with neither it reads off.
void StorageModel::loadSwitch(const JSONObject& prefs) {
    const auto notice = changed_.notice();
    accelerated_ = prefs.getBool(acceleratedKey).value_or(prefs.getBool(localRepoEnabledKey).value_or(false));
}

void StorageModel::ensureCaching() {
    const auto notice = changed_.notice();
    (void)save([](JSONObject& p) {
        // Fills in the missing key from the older one. A value already stored is left as it is, so
        // repeated calls change nothing.
        if (!p.getBool(acceleratedKey)) p.set(acceleratedKey, JSONValue(p.getBool(localRepoEnabledKey).value_or(false)));
    });
    accelerated_ = prefs_.load().getBool(acceleratedKey).value_or(false);
}

void StorageModel::refreshDelivery() {
    if (!delivery_) return;
    // One count at a time; asked again meanwhile, it counts once more after.
    if (counting_) {
        // Several requests during one count collapse into a single further count.
        countAgain_ = true;
        return;
    }
    counting_ = true;
    deliveryWork_.run<std::pair<int, std::int64_t>>(
        [delivery = delivery_](std::stop_token) {
            std::pair<int, std::int64_t> counted{0, 0};
            for (const PendingDelivery& row : delivery->pending()) {
                ++counted.first;
                counted.second += row.bytes;
            }
            return counted;
        },
        [this](std::pair<int, std::int64_t> counted) {
            const auto notice = changed_.notice();
            // Cleared before the call to refreshDelivery below, which would otherwise set
            // countAgain_ again and return without counting.
            counting_ = false;
            pendingCount_ = counted.first;
            pendingBytes_ = counted.second;
            if (std::exchange(countAgain_, false)) refreshDelivery();
        });
}

void StorageModel::readMountedNames(std::function<void(std::vector<std::string>)> done) {
    namesWork_.run<std::vector<std::string>>(
        [roots = withDefaults().volumeRoots](std::stop_token) {
            std::vector<std::string> names;
            for (const std::string& root : roots()) {
                // A fresh error code for each root, so one that cannot be read ends its own loop
                // and the remaining roots are still listed.
                std::error_code ec;
                for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
                    names.push_back(it->path().filename().string());
            }
            return names;
        },
        std::move(done));
}

// Opens the folder if the background check finds it, and calls otherwise in the other cases,
// provided one was given.
void StorageModel::openLocalFolder(std::function<void()> otherwise) {
    const LocalRepo repo = localRepoSettings();
    if (!repo.path || !system_.openFolder) {
        if (otherwise) otherwise();
        return;
    }
    // The storage area shows only while it is on its drive: a folder left
    // where the drive was mounted holds none of its copies.
    const JSONObject p = prefs_.load();
    const std::string area = p.getString(StorageArea::prefKey).value_or("");
    // True when the path came from the storage area. A path from the older key has no drive on
    // record to compare, so it just has to be a directory.
    const bool isArea = !area.empty() && fs::path(expandTilde(area, AppPaths::Environment::ofProcess().home)) == *repo.path;
    checkWork_.run<bool>(
        [folder = *repo.path, isArea, drive = DriveIdentity::fromJSON(p.get(StorageArea::driveKey)),
         roots = volumeRoots(), system = withDefaults()](std::stop_token) {
            std::error_code ec;
            if (isArea && !StorageArea::onItsDrive(folder, drive, roots, system.drives)) return false;
            return fs::is_directory(folder, ec);
        },
        [this, folder = repo.path->string(), otherwise = std::move(otherwise)](bool there) {
            // The hook is tested again because the answer arrives later than the test at the top.
            if (there && system_.openFolder) system_.openFolder(folder);
            else if (otherwise) otherwise();
        });
}

}  // namespace ferrow
