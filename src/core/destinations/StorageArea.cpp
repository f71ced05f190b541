#include "destinations/StorageArea.hpp"

#include <string>

namespace ferrow::StorageArea {

namespace {

std::string standardized(const std::filesystem::path& path) {
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

bool isICloudSynced(const std::filesystem::path& folder, const std::filesystem::path& home,
                    std::optional<bool> desktopAndDocumentsOn, CloudFileService& service) {
    const bool syncOn = desktopAndDocumentsOn ? *desktopAndDocumentsOn : service.desktopAndDocumentsSyncOn();
    if (!syncOn) return false;
    const std::string path = standardized(folder);
    for (const char* name : {"Documents", "Desktop"}) {
        const std::string synced = standardized(home / name);
        if (path == synced || path.starts_with(synced + "/")) return true;
    }
    return false;
}

}  // namespace ferrow::StorageArea
