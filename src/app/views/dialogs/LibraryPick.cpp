/*
 * Builds the two dialog plans from the preferences, each with a start folder found by walking up
 * from the catalog folder towards the library.
 */
#include "app/views/dialogs/LibraryPick.hpp"

#include <filesystem>

#include "destinations/UploadConfig.hpp"

namespace ferrow::LibraryPick {

std::string startFolder(const std::string& library, const std::string& below, const IsFolder& isFolder) {
    // Calling an empty std::function would throw, so a missing check ends like an empty library
    // path: no start folder.
    if (library.empty() || !isFolder) return {};
    const std::filesystem::path root = std::filesystem::path(library).lexically_normal();
    // For library "/lib" and below "Videos/Catalog" this tries "/lib/Videos/Catalog",
    // "/lib/Videos" and then "/lib", and the first that exists wins.
    for (std::filesystem::path at = root / below; !at.empty(); at = at.parent_path()) {
        if (isFolder(at.string())) return at.string();
        if (at == root) break;
    }
    return {};
}

Plan stabilize(const JSONObject& prefs, const IsFolder& isFolder) {
    return {"Stabilize",
            "Choose video clips, or a folder of them. Results are saved beside each clip; the originals are never "
            "changed.",
            true, startFolder(UploadConfig::from(prefs).localPath, "Videos/Catalog", isFolder)};
}

Plan panoramas(const JSONObject& prefs, const IsFolder& isFolder) {
    return {"Scan for Panoramas",
            "Choose a day, month or library folder. Every panorama set inside without previews is queued.", false,
            startFolder(UploadConfig::from(prefs).localPath, "Photographs/Catalog", isFolder)};
}

}  // namespace ferrow::LibraryPick
