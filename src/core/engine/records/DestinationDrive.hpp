#pragma once
// The file system a local-folder destination was on when the run checked it
// before copying. Once noted, nothing is uploaded, recorded or deleted while
// the folder lies on another one (its drive was pulled, or mounted again at
// the same place). The preflight notes it; every step that writes to the
// destination asks. Read by the run thread and the marker heartbeat.

#include <mutex>
#include <optional>
#include <string>

#include "destinations/LocalDestination.hpp"

namespace ferrow {

class DestinationDrive {
public:
    // The file system found at the preflight; none when it could not be read
    // (then nothing is ever taken for moved).
    void note(std::optional<LocalDestination::FileSystemID> fileSystem);
    // True when a file system was noted and `folder` is no longer on it.
    bool left(const std::string& folder) const;

private:
    mutable std::mutex lock_;
    std::optional<LocalDestination::FileSystemID> atPreflight_;
};

}  // namespace ferrow
