#include "destinations/StorageArea.hpp"

#include <string>

#include "foundation/PathText.hpp"

namespace ferrow::StorageArea {

std::filesystem::path stagingRoot(const std::filesystem::path& area) { return area / std::string(stagingFolder); }

namespace {

// `path` is `folder` or lies inside it.
bool within(const std::string& path, const std::string& folder) {
    return path == folder || folder == "/" || path.starts_with(folder + "/");
}

// The volume's own folder in the volume root that holds `path`, if any.
std::optional<std::string> volumeFolderOf(const std::string& path, const std::vector<std::string>& roots) {
    for (const std::string& rawRoot : roots) {
        const std::string root = PathText::withoutTrailingSlash(rawRoot);
        if (root.empty() || !path.starts_with(root + "/")) continue;
        const std::string rest = path.substr(root.size() + 1);
        return root + "/" + rest.substr(0, rest.find('/'));
    }
    return std::nullopt;
}

}  // namespace

std::optional<DriveIdentity> driveFor(const std::filesystem::path& area, const std::vector<std::string>& volumeRoots,
                                      const DriveIdentity::Sources& sources) {
    const std::string path = PathText::withoutTrailingSlash(area.lexically_normal().string());
    std::optional<DriveIdentity> drive = DriveIdentity::holding(path, sources);
    if (!drive) return std::nullopt;
    if (const auto volume = volumeFolderOf(path, volumeRoots); volume && !within(drive->mountPoint, *volume))
        return std::nullopt;  // the volume's folder is no mount point: its drive is not there
    return drive;
}

bool onItsDrive(const std::filesystem::path& area, const std::optional<DriveIdentity>& chosen,
                const std::vector<std::string>& volumeRoots, const DriveIdentity::Sources& sources) {
    if (!chosen) return driveFor(area, volumeRoots, sources).has_value();
    const std::string path = PathText::withoutTrailingSlash(area.lexically_normal().string());
    if (!within(path, chosen->mountPoint) || !chosen->present(sources)) return false;
    // The area's folder is on that file system, not on one mounted inside it since.
    const std::optional<DriveIdentity> now = DriveIdentity::holding(path, sources);
    return now && now->mountPoint == chosen->mountPoint;
}

bool isICloudSynced(const std::filesystem::path& folder, const std::filesystem::path& home,
                    std::optional<bool> desktopAndDocumentsOn, CloudFileService& service) {
    const bool syncOn = desktopAndDocumentsOn ? *desktopAndDocumentsOn : service.desktopAndDocumentsSyncOn();
    if (!syncOn) return false;
    const std::string path = PathText::standardized(folder);
    for (const char* name : {"Documents", "Desktop"}) {
        const std::string synced = PathText::standardized(home / name);
        if (path == synced || path.starts_with(synced + "/")) return true;
    }
    return false;
}

std::optional<std::string> migratedArea(bool localEnabled, const std::optional<std::string>& localPath,
                                        const std::optional<std::string>& stagingVolume,
                                        const std::filesystem::path& home, std::optional<bool> iCloudOn,
                                        CloudFileService& service) {
    if (localEnabled && localPath) {
        std::string path = *localPath;
        // "~" alone or "~/…"; "~name" is somebody else's home and stays as it is.
        if (path == "~" || path.starts_with("~/")) path = home.string() + path.substr(1);
        if (!isICloudSynced(path, home, iCloudOn, service)) return path;
    }
    if (stagingVolume && !stagingVolume->empty())
        return (std::filesystem::path(*stagingVolume) / std::string(keptFolderOnStagingVolume)).string();
    return std::nullopt;
}

}  // namespace ferrow::StorageArea
