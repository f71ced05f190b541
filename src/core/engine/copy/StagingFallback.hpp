#pragma once
// The places that could hold a card's staging copy when the cache volume is
// short of space: the writable volumes under the volumes root, plus the
// internal default place.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/shared/StagingCandidate.hpp"
#include "platform/MountTable.hpp"

namespace ferrow::StagingFallback {

// One mounted file system.
struct MountInfo {
    std::string path;     // mount point
    std::string fsType;
    std::string from;     // mount source, for example a device node
    bool isLocal = true;
    bool readOnly = false;
    std::uint64_t freeBytes = 0;

    bool operator==(const MountInfo&) const = default;
};

// The folder made on a volume for staging copies.
inline constexpr const char* stagingFolderName = "ferrow-staging";
inline constexpr const char* internalLabel = "Internal disk";

// True for a local file-system type that survives a power cut intact
// (journaled or copy-on-write).
bool isRobustType(const std::string& fsType);

// The file systems mounted inside the volumes root, in the system's order,
// each measured with statvfs (left out when that fails). Mounts elsewhere
// are never measured, so a stalled share outside the root cannot block.
std::vector<MountInfo> systemMounts(const std::vector<MountEntry>& table);

// The same, sorted by path.
std::vector<MountInfo> mountsUnderVolumes();

// Staging candidates from the given mounts (in the given order): mounts
// outside the volumes root, from an excluded source, at or inside an
// excluded path, or read-only are left out. With an internal root, the
// internal place comes last, measured on its nearest existing folder.
std::vector<StagingCandidate> volumes(const std::vector<MountInfo>& mounts,
                                      const std::vector<std::string>& excluding,
                                      const std::optional<std::string>& internalRoot,
                                      const std::vector<std::string>& excludeSourcePrefixes);

// The same over the system's current mounts.
std::vector<StagingCandidate> volumes(const std::vector<std::string>& excluding,
                                      const std::optional<std::string>& internalRoot,
                                      const std::vector<std::string>& excludeSourcePrefixes);

// Bytes a place must have free for a card of `needed` bytes (5 % headroom).
std::uint64_t required(std::uint64_t needed);

struct Choice {
    std::optional<StagingCandidate> automatic;  // taken without asking
    std::vector<StagingCandidate> manual;       // offered to the pilot, largest first
    bool operator==(const Choice&) const = default;
};

Choice choose(const std::vector<StagingCandidate>& candidates, std::uint64_t neededBytes);

}  // namespace ferrow::StagingFallback
