// The storage area (shown to the pilot as the cache drive), the folder each
// card is staged in, the staging menu and its folder chooser, the
// Accelerated Caching switch and the count of kept copies waiting for
// delivery.

#include <unistd.h>

#include "app/shell/AppModel.hpp"
#include "destinations/DeliveryPending.hpp"
#include "destinations/StorageArea.hpp"
#include "foundation/ClockText.hpp"
#include "platform/DiskFacts.hpp"
#include "platform/VolumesRoot.hpp"

namespace fs = std::filesystem;

namespace ferrow {

namespace {

// localRepoSettings reads the first two as an older fallback behind StorageArea::prefKey.
// setAcceleratedCaching writes the two switches together.
constexpr std::string_view localRepoPathKey = "local_repo_path";
constexpr std::string_view localRepoEnabledKey = "local_repo_enabled";
constexpr std::string_view acceleratedKey = "accelerated_caching";
constexpr std::string_view stagingVolumeKey = "staging_volume";

// Only the user's own home is expanded: "~/cards" gives home/cards, while "~other/cards" comes
// back unchanged.
std::string expandTilde(const std::string& path, const fs::path& home) {
    if (path == "~") return home.string();
    if (path.starts_with("~/")) return (home / path.substr(2)).string();
    return path;
}

// Matching a part of the upper-cased name covers "vfat", "exfat" and "msdos" alike. The cast to
// unsigned char is needed because toupper is undefined for negative values.
bool isFATFamily(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text.find("FAT") != std::string::npos || text.find("MSDOS") != std::string::npos;
}

// The volume root a path lies in, and the volume's own folder there.
std::optional<fs::path> volumeOf(const fs::path& path, const std::vector<std::string>& roots) {
    // Normalising first keeps ".." from placing a path under the wrong root. With root "/media/u",
    // the path "/media/u/CARD/DCIM" leaves "CARD/DCIM" and yields "/media/u/CARD". The added slash
    // stops "/media/u2/CARD" from matching.
    const std::string text = path.lexically_normal().string();
    for (const std::string& root : roots) {
        if (!text.starts_with(root + "/")) continue;
        const std::string rest = text.substr(root.size() + 1);
        return fs::path(root) / rest.substr(0, rest.find('/'));
    }
    return std::nullopt;
}

// Defaults for the members of storageSystem that were left empty; callers test each member and
// come here for the ones not set.
AppModel::StorageSystem systemStorage() {
    AppModel::StorageSystem s;
    s.mounts = [] { return StagingFallback::mountsUnderVolumes(); };
    // Internal or FAT: a medium that says it is not removable, or a
    // FAT-family file system.
    s.internalOrFAT = [](const StagingFallback::MountInfo& mount) {
        if (isFATFamily(mount.fsType)) return true;
        const auto facts = DiskFactsReader::shared()->facts(mount.path);
        // With no disk facts the mount is not ruled out, so it can still appear in the staging
        // menu.
        if (!facts) return false;
        if (facts->fileSystem && isFATFamily(*facts->fileSystem)) return true;
        return facts->removable == false;
    };
    s.writable = [](const std::string& path) { return ::access(path.c_str(), W_OK) == 0; };
    s.cloudSynced = [](const std::string& path) {
        return StorageArea::isICloudSynced(path, AppPaths::Environment::ofProcess().home, std::nullopt);
    };
    s.volumeRoots = [] { return VolumesRoot::roots(); };
    return s;
}

}  // namespace

// None means either that no folder is stored or that its volume is absent. A caller that must tell
// the two apart reads the preference again, as localRepoSettings does.
std::optional<fs::path> AppModel::storageArea() const {
    const auto stored = prefs_.load().getString(StorageArea::prefKey);
    if (!stored || stored->empty()) return std::nullopt;
    const fs::path area = expandTilde(*stored, AppPaths::Environment::ofProcess().home);
    // A folder on a removable volume counts only while that volume is mounted.
    const auto roots = storageSystem.volumeRoots ? storageSystem.volumeRoots() : systemStorage().volumeRoots();
    // A path outside the volume roots is returned without checking that it exists.
    if (const auto volume = volumeOf(area, roots)) {
        std::error_code ec;
        // The error_code form does not throw; a failed lookup reads as false and so counts as not
        // mounted.
        if (!fs::exists(*volume, ec)) return std::nullopt;
    }
    return area;
}

// Clearing removes just StorageArea::prefKey. local_repo_path keeps the last folder, and
// localRepoSettings then falls back to it.
void AppModel::setStorageArea(const std::optional<fs::path>& folder) {
    savePrefs([&](JSONObject& p) {
        if (!folder) {
            p.remove(StorageArea::prefKey);
            return;
        }
        p.set(StorageArea::prefKey, JSONValue(folder->string()));
        p.set(localRepoPathKey, JSONValue(folder->string()));
    });
    // Both cached results may rest on the previous folder, so they are marked stale after the
    // preference is saved.
    stagingCacheValid = false;
    localCacheValid = false;
    // The folder is already saved at this point: the notice warns, it does not refuse. Any other
    // choice clears whatever notice was showing.
    if (folder && cloudSynced(folder->string())) {
        pilotNotice = "⚠ A cloud drive syncs this folder — it would upload your footage to the cloud. Choose a drive instead.";
    } else {
        pilotNotice.reset();
    }
    if (folder) addLog(ClockText::prefix() + "Cache drive: " + folder->string(), "info");
}

bool AppModel::cloudSynced(const std::string& path) const {
    return storageSystem.cloudSynced ? storageSystem.cloudSynced(path) : systemStorage().cloudSynced(path);
}

AppModel::LocalRepo AppModel::localRepoSettings() const {
    const JSONObject p = prefs_.load();
    LocalRepo repo;
    repo.enabled = p.getBool(localRepoEnabledKey).value_or(false);
    // The order matters. setStorageArea stores the same folder under both keys, so without the
    // middle branch the path of an unplugged drive would come back through local_repo_path.
    if (const auto area = storageArea()) {
        repo.path = *area;
    } else if (const auto stored = p.getString(StorageArea::prefKey); stored && !stored->empty()) {
        repo.path.reset();  // configured, but its volume is not mounted
    } else if (const auto older = p.getString(localRepoPathKey)) {
        repo.path = expandTilde(*older, AppPaths::Environment::ofProcess().home);
    }
    return repo;
}

// The first source that answers wins: the hook, the storage area, the staging volume preference,
// then the support folder. An unplugged storage area therefore moves staging on to the later ones
// instead of failing.
fs::path AppModel::effectiveStagingRoot() const {
    if (hooks_.effectiveStagingRoot) return hooks_.effectiveStagingRoot();
    if (const auto area = storageArea()) return StorageArea::stagingRoot(*area);
    if (const auto volume = prefs_.load().getString(stagingVolumeKey)) {
        std::error_code ec;
        // An empty or missing volume falls through to the support folder.
        if (!volume->empty() && fs::exists(*volume, ec)) return fs::path(*volume) / StagingFallback::stagingFolderName;
    }
    return paths.support / "staging";
}

void AppModel::refreshStagingMenu() {
    // Must live to the end of the method, since the references below may point into it.
    const StorageSystem fallback = systemStorage();
    const auto& mounts = storageSystem.mounts ? storageSystem.mounts : fallback.mounts;
    const auto& internalOrFAT = storageSystem.internalOrFAT ? storageSystem.internalOrFAT : fallback.internalOrFAT;
    const auto& writable = storageSystem.writable ? storageSystem.writable : fallback.writable;

    // The internal entry has no path, and that is how it is recognised further down.
    std::vector<StagingOption> options{{std::string(StagingOption::internalLabel), std::nullopt}};
    for (const StagingFallback::MountInfo& mount : mounts()) {
        if (mount.readOnly || mount.from.starts_with("valdrisk:")) continue;
        const std::string name = fs::path(mount.path).filename().string();
        if (name.empty() || name.starts_with(".")) continue;
        // Only local mounts are tested for medium, file system and write access; a network mount
        // is listed without these tests.
        if (mount.isLocal && (internalOrFAT(mount) || !writable(mount.path))) continue;
        // Decimal gigabytes, rounded down: 1,999,999,999 bytes shows as "1 GB free".
        const std::string label = name + " (" + std::to_string(mount.freeBytes / 1'000'000'000ULL) + " GB free)";
        // The path is the folder on the volume, not the mount point. chooseStaging stores it as
        // the storage area, so the next refresh finds this entry again by comparing paths.
        options.push_back({label, mount.path + "/" + std::string(StorageArea::keptFolderOnStagingVolume)});
    }
    const auto area = storageArea();
    // A folder picked by hand matches no volume entry. It gets its own, otherwise the selection
    // below would have nothing to point at.
    if (area && std::none_of(options.begin(), options.end(),
                             [&](const StagingOption& o) { return o.path == area->string(); })) {
        options.push_back({"Folder: " + area->string(), area->string()});
    }
    // Here the path field holds a marker, not a folder, so chooseStaging has to test for it before
    // it stores a path.
    options.push_back({std::string(StagingOption::chooseLabel), std::string(StagingOption::chooseMarker)});
    if (stagingOverride) {
        const fs::path override(*stagingOverride);
        const auto roots = storageSystem.volumeRoots ? storageSystem.volumeRoots() : fallback.volumeRoots();
        const auto volume = volumeOf(override, roots);
        // Off the volume roots the parent folder gives the name: "/data/big/staging" shows as
        // "big".
        const std::string name = volume ? volume->filename().string() : override.parent_path().filename().string();
        options.insert(options.begin(), {"In use: " + name + " (this card only — the chosen Storage was full)",
                                         std::string(StagingOption::inUseMarker)});
    }
    // After the move options is spent, so the lookups below read stagingOptions.
    if (options != stagingOptions) stagingOptions = std::move(options);

    const auto firstWhere = [&](auto&& test) -> std::optional<std::string> {
        for (const StagingOption& o : stagingOptions) {
            if (test(o)) return o.label;
        }
        return std::nullopt;
    };
    // The override comes before the storage area, and that before the internal entry. The entry is
    // looked up by path because its label holds the free space and can differ from one refresh to
    // the next.
    std::optional<std::string> chosen;
    if (stagingOverride) chosen = firstWhere([](const StagingOption& o) { return o.path == StagingOption::inUseMarker; });
    else if (area) chosen = firstWhere([&](const StagingOption& o) { return o.path == area->string(); });
    else chosen = firstWhere([](const StagingOption& o) { return !o.path; });
    if (chosen) {
        stagingSelection = *chosen;
    } else if (!firstWhere([&](const StagingOption& o) { return o.label == stagingSelection; })) {
        stagingSelection = stagingOptions.front().label;
    }
}

// A label that is no longer in the list is ignored.
void AppModel::chooseStaging(const std::string& label) {
    const auto it = std::find_if(stagingOptions.begin(), stagingOptions.end(),
                                 [&](const StagingOption& o) { return o.label == label; });
    if (it == stagingOptions.end()) return;
    // A copy, because the chooser below refreshes the menu and may replace the vector the iterator
    // points into.
    const StagingOption option = *it;
    // The shell's hooks, when set, stand in for the model's own choosers
    // (the questions' tests drive the picker through them).
    if (option.path == StagingOption::chooseMarker) {
        if (hooks_.chooseStorageFolder) hooks_.chooseStorageFolder();
        else chooseStorageFolder();
        // Returns before stagingSelection is set, so the chooser entry itself does not become the
        // selection.
        return;
    }
    stagingSelection = option.label;
    // The override is already in use and belongs to one card, so nothing is saved.
    if (option.path == StagingOption::inUseMarker) return;
    // The internal entry passes no path, which clears the stored folder.
    if (hooks_.setStorageArea) hooks_.setStorageArea(option.path);
    else setStorageArea(option.path ? std::optional<fs::path>(*option.path) : std::nullopt);
}

void AppModel::chooseStorageFolder() {
    const std::optional<std::string> picked = storageSystem.chooseFolder ? storageSystem.chooseFolder() : std::nullopt;
    // A cancelled chooser keeps the stored folder; the menu is rebuilt either way.
    if (picked) setStorageArea(fs::path(*picked));
    refreshStagingMenu();
}

// Switching on needs a folder that passes the write probe; switching off has no condition. Both
// early returns leave the saved switches and localCopyOn as they were.
void AppModel::setAcceleratedCaching(bool on) {
    if (on) {
        const LocalRepo repo = localRepoSettings();
        if (!repo.path) {
            // Stays off even when the pilot then picks a folder; that call only stores the choice.
            acceleratedCaching = false;
            chooseStorageFolder();
            return;
        }
        if (const auto problem = probeWritable(repo.path->string())) {
            acceleratedCaching = false;
            addLog(ClockText::prefix() + "Accelerated Caching NOT enabled — " + *problem, "fail");
            return;
        }
    }
    // Both keys change in one save, since localRepoSettings reads one and ensureCaching the other.
    savePrefs([on](JSONObject& p) {
        p.set(localRepoEnabledKey, JSONValue(on));
        p.set(acceleratedKey, JSONValue(on));
    });
    localCopyOn = on;
    acceleratedCaching = on;
    localCacheValid = false;
    addLog(ClockText::prefix() + "Accelerated Caching " +
               (on ? std::string("ON") : std::string("OFF — copies already kept stay until you confirm delivery")) +
               ". Applies from the next card.",
           "info");
}

// Fills in the newer switch once from the older one: with local_repo_enabled true and no
// accelerated_caching, true is saved. A value already present, even false, is left alone.
void AppModel::ensureCaching() {
    savePrefs([](JSONObject& p) {
        if (!p.getBool(acceleratedKey)) p.set(acceleratedKey, JSONValue(p.getBool(localRepoEnabledKey).value_or(false)));
    });
    acceleratedCaching = prefs_.load().getBool(acceleratedKey).value_or(false);
}

void AppModel::refreshDelivery() {
    // Without a delivery object the last counts stay as they are.
    if (!delivery) return;
    int count = 0;
    std::int64_t bytes = 0;
    for (const PendingDelivery& row : delivery->pending()) {
        ++count;
        bytes += row.bytes;
    }
    // The totals are summed first and assigned only when they differ, so the members do not pass
    // through partial sums.
    if (pendingDeliveryCount != count) pendingDeliveryCount = count;
    if (pendingDeliveryBytes != bytes) pendingDeliveryBytes = bytes;
}

}  // namespace ferrow
