/*
 * Picks the destination class from the target's remote name alone: the local folder's own name
 * gives a folder, any other value an rclone remote.
 */
#include "destinations/UploadDestination.hpp"

#include "destinations/LocalFolderDestination.hpp"
#include "destinations/RcloneRemoteDestination.hpp"

namespace ferrow {

std::unique_ptr<UploadDestination> UploadDestination::of(const RcloneTarget& target) {
    if (target.remote == LocalFolderDestination::remote) return std::make_unique<LocalFolderDestination>(target);
    return std::make_unique<RcloneRemoteDestination>(target);
}

}  // namespace ferrow
