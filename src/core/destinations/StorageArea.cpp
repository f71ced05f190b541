#include "destinations/StorageArea.hpp"

#include <string>

#include "foundation/PathText.hpp"

namespace ferrow::StorageArea {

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

}  // namespace ferrow::StorageArea
