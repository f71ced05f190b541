/*
 * Serves an upload target that is a plain folder: both checks pass the target's base path to
 * LocalDestination::validate under one time limit and hand on its error, dropping the volume facts
 * on success.
 */
#include "destinations/LocalFolderDestination.hpp"

#include "destinations/LocalDestination.hpp"

namespace ferrow {

namespace {

// How long a folder's check may take before it counts as timed out.
constexpr double kCheckTimeout = 10;

}  // namespace

LocalFolderDestination::LocalFolderDestination(RcloneTarget target) : UploadDestination(std::move(target)) {}

std::optional<std::string> LocalFolderDestination::localFolder() const { return target().basePath; }

std::optional<std::string> LocalFolderDestination::folderOf(std::string_view rclonePath) const {
    // A path shorter than the prefix already compares unequal here, so the substr below cannot
    // start past the end.
    if (rclonePath.compare(0, remote.size(), remote) != 0) return std::nullopt;
    const std::string_view path = rclonePath.substr(remote.size());
    // ":local:/Volumes/A" gives "/Volumes/A"; ":local:clips" and a bare ":local:" give none.
    if (path.empty() || path.front() != '/') return std::nullopt;
    return std::string(path);
}

RcloneNames::Destination LocalFolderDestination::names() const { return RcloneNames::Destination::localFolder; }

Result<void> LocalFolderDestination::reach(const Reach& how) const {
    const auto usable = LocalDestination::validate(target().basePath, 0, kCheckTimeout, how.avoiding);
    if (!usable) return usable.error();
    return {};
}

Result<void> LocalFolderDestination::room(std::int64_t neededBytes, const std::vector<std::string>& avoiding) const {
    const auto usable = LocalDestination::validate(target().basePath, neededBytes, kCheckTimeout, avoiding);
    if (!usable) return usable.error();
    return {};
}

}  // namespace ferrow
