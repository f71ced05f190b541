#include "destinations/StorageArea.hpp"

#include <string>

#include "foundation/PathText.hpp"

namespace ferrow::StorageArea {

std::filesystem::path stagingRoot(const std::filesystem::path& area) { return area / std::string(stagingFolder); }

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
