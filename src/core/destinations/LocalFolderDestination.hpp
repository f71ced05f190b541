#pragma once
// A folder on a local or mounted volume, written through rclone's ":local:"
// back-end: its reach and room are checked on the folder itself, names keep
// any bytes, and the folders written can be read directly.

#include <string_view>

#include "destinations/UploadDestination.hpp"

namespace ferrow {

class LocalFolderDestination final : public UploadDestination {
public:
    // The remote prefix of a target that writes to a folder.
    static constexpr std::string_view remote = ":local:";

    explicit LocalFolderDestination(RcloneTarget target);

    // The target's base path.
    std::optional<std::string> localFolder() const override;
    // The path after ":local:" when it is an absolute one.
    std::optional<std::string> folderOf(std::string_view rclonePath) const override;
    RcloneNames::Destination names() const override;
    // The folder validated (needing no room, within 10 s).
    [[nodiscard]] Result<void> reach(const Reach& how) const override;
    // The folder validated for the room (within 10 s).
    [[nodiscard]] Result<void> room(std::int64_t neededBytes, const std::vector<std::string>& avoiding) const override;
};

}  // namespace ferrow
