#pragma once
// A remote that rclone reaches (an object store or a configured remote): its
// reach is probed with a listing of its root, retried while the network
// refuses; its room is not asked; names are listed as a remote takes them.

#include <string_view>

#include "destinations/UploadDestination.hpp"

namespace ferrow {

class RcloneRemoteDestination final : public UploadDestination {
public:
    // Probe runs while the system may still be granting network access after
    // an update.
    static constexpr int attempts = 4;

    explicit RcloneRemoteDestination(RcloneTarget target);

    // True when the text shows a local-network refusal ("No route to host").
    static bool isLocalNetworkDenied(std::string_view text);

    std::optional<std::string> localFolder() const override;
    std::optional<std::string> folderOf(std::string_view rclonePath) const override;
    RcloneNames::Destination names() const override;
    // The root listed with rclone; a root that does not exist yet counts as
    // reachable. A local-network refusal is tried again up to `attempts`
    // runs in all, with a note before each new try.
    [[nodiscard]] Result<void> reach(const Reach& how) const override;
    // Always usable: a remote tells no room before the upload.
    [[nodiscard]] Result<void> room(std::int64_t neededBytes, const std::vector<std::string>& avoiding) const override;
};

}  // namespace ferrow
