#pragma once
// The upload destination as the engine meets it: a folder on this computer's
// file systems or a remote that rclone reaches. Both are written with rclone;
// what differs is how their reach is checked, whether room is checked before
// an upload, how file names are listed for rclone, and whether the folders
// written can be looked at (and tidied) directly.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "destinations/RcloneNames.hpp"
#include "destinations/RcloneTarget.hpp"
#include "foundation/Result.hpp"

namespace ferrow {

class UploadDestination {
public:
    // How the reach of the destination is checked before a card is copied.
    struct Reach {
        // Folders the destination may not be (the app's own storage).
        std::vector<std::string> avoiding{};
        std::stop_token stop{};
        // The pause between probes of a remote while the network refuses.
        double retryDelay = 6.0;
        // Sleeps the given seconds; none: the calling thread sleeps.
        std::function<void(double)> sleep{};
        // Called once before a remote is probed.
        std::function<void()> probing{};
        // Told each line to log while the check waits and tries again.
        std::function<void(const std::string&)> note{};
    };

    // The destination the target reaches.
    static std::unique_ptr<UploadDestination> of(const RcloneTarget& target);

    virtual ~UploadDestination() = default;

    const RcloneTarget& target() const { return target_; }

    // The folder on this computer that receives the files; none for a remote.
    virtual std::optional<std::string> localFolder() const = 0;

    // The folder on this computer of one of the destination's rclone paths;
    // none for a remote, or for a path that is not the destination's.
    virtual std::optional<std::string> folderOf(std::string_view rclonePath) const = 0;

    // How file names are listed for rclone when they go there.
    virtual RcloneNames::Destination names() const = 0;

    // Whether the destination can be used now; the error says why not.
    [[nodiscard]] virtual Result<void> reach(const Reach& how) const = 0;

    // Whether it can take `neededBytes` more now (a remote is not asked).
    [[nodiscard]] virtual Result<void> room(std::int64_t neededBytes,
                                            const std::vector<std::string>& avoiding) const = 0;

protected:
    explicit UploadDestination(RcloneTarget target) : target_(std::move(target)) {}

private:
    RcloneTarget target_;
};

}  // namespace ferrow
