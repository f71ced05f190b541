/*
 * Runs the refusal check, an open test, the DCIM search and the cloud-file scan in that order, and
 * returns at the first that fails. A look with refusal or error set therefore keeps the defaults
 * in the fields filled later.
 */
#include "app/models/FolderCardLook.hpp"

#include <system_error>

#include "cards/FolderCards.hpp"
#include "engine/discovery/CardDiscovery.hpp"

namespace ferrow {

std::optional<FolderCardLook> FolderCardLook::read(const std::filesystem::path& folder,
                                                   const std::vector<std::filesystem::path>& protectedFolders,
                                                   std::stop_token stop) {
    FolderCardLook look;
    look.refusal = FolderCards::problem(folder, protectedFolders);
    if (look.refusal) return look;
    // The folder itself must open: one closed to this user is said so, not
    // taken for an empty one.
    std::error_code ec;
    std::filesystem::directory_iterator opened(folder, ec);
    if (ec) {
        look.error = ec.message();
        return look;
    }
    try {
        look.hasDCIM = !CardDiscovery::findDCIM(folder.string()).empty();
    } catch (const CardDiscovery::PermissionDenied&) {
        look.error = std::make_error_code(std::errc::permission_denied).message();
        return look;
    }
    if (stop.stop_requested()) return std::nullopt;
    look.cloud = CloudFiles::scan(folder.string(), std::nullopt, std::nullopt, *CloudFileService::system(), stop);
    // A stop during the scan may have cut the report short, so no look is returned rather than a
    // partial one.
    if (stop.stop_requested()) return std::nullopt;
    return look;
}

}  // namespace ferrow
