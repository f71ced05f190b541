#include "engine/run/RunStorage.hpp"

#include "destinations/StorageArea.hpp"
#include "engine/copy/StagingFallback.hpp"

namespace fs = std::filesystem;

namespace ferrow {

namespace {

std::string withHome(const std::string& path, const fs::path& home) {
    if (path == "~") return home.string();
    if (path.starts_with("~/")) return (home / path.substr(2)).string();
    return path;
}

// A non-empty text of the preferences, or none.
std::optional<std::string> text(const JSONObject& prefs, std::string_view key) {
    std::optional<std::string> value = prefs.getString(key);
    if (value && value->empty()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<fs::path> RunStorage::area(const JSONObject& prefs, const fs::path& home,
                                         const std::vector<std::string>& volumeRoots,
                                         const DriveIdentity::Sources& drives) {
    const std::optional<std::string> stored = text(prefs, StorageArea::prefKey);
    if (!stored) return std::nullopt;
    const fs::path folder = fs::path(withHome(*stored, home)).lexically_normal();
    // The drive, not the folder: the folder itself is made when the first
    // card is staged, and a folder left where a drive was mounted is none.
    const std::optional<DriveIdentity> chosen = DriveIdentity::fromJSON(prefs.get(StorageArea::driveKey));
    if (!StorageArea::onItsDrive(folder, chosen, volumeRoots, drives)) return std::nullopt;
    return folder;
}

RunStorage RunStorage::resolve(const JSONObject& prefs, const fs::path& internalStaging, const fs::path& home,
                               const std::vector<std::string>& volumeRoots, const DriveIdentity::Sources& drives) {
    RunStorage storage;
    const std::optional<fs::path> chosen = area(prefs, home, volumeRoots, drives);
    std::error_code ec;
    if (chosen) {
        storage.stagingRoot = StorageArea::stagingRoot(*chosen);
        storage.drive = DriveIdentity::fromJSON(prefs.get(StorageArea::driveKey));
        if (!storage.drive) storage.drive = StorageArea::driveFor(*chosen, volumeRoots, drives);
    } else if (const auto volume = text(prefs, "staging_volume"); volume && fs::exists(*volume, ec)) {
        storage.stagingRoot = fs::path(*volume) / StagingFallback::stagingFolderName;
    } else {
        storage.stagingRoot = internalStaging;
    }

    // Where kept copies go: the storage area; an area whose volume is not
    // mounted has none; without an area, the older kept-copy folder.
    const bool keeping = prefs.getBool("local_repo_enabled").value_or(false);
    const std::optional<std::string> areaText = text(prefs, StorageArea::prefKey);
    const std::optional<std::string> older = prefs.getString("local_repo_path");
    const bool hasFolder = chosen || (!areaText && older);
    if (keeping && !hasFolder) storage.localRepoMissing = areaText ? *areaText : older.value_or("the cache drive");
    return storage;
}

}  // namespace ferrow
