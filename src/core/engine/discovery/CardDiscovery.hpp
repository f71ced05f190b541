#pragma once
// Telling a card from any other volume, and finding a card's DCIM folders.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow::CardDiscovery {

// Folder levels the DCIM search examines (the card root is level 0).
inline constexpr int maxDCIMDepth = 4;
// The volume name of a studio drive that is never a card.
inline constexpr std::string_view excludedLocalVolume = "Tessoral";

// The system refused to open the card root.
struct PermissionDenied : std::exception {
    const char* what() const noexcept override { return "permission denied"; }
};

// The `diskutil info` text of a path, or none.
using DiskutilInfoReader = std::function<std::optional<std::string>(const std::string& path)>;

struct CardTest {
    bool isCard = false;
    std::string reason;  // shown after the volume name in the admission log
    bool operator==(const CardTest&) const = default;
};

// The system's reader: `diskutil info` on macOS; on Linux the same report
// rendered from the mount table, statvfs and lsblk.
std::optional<std::string> defaultDiskutilInfo(const std::string& path);

// The "File System Personality" of a `diskutil info` text: the first line
// holding it, after its first ":", trimmed. None when no line holds it.
std::optional<std::string> fileSystemPersonality(std::string_view diskutilText);

// A FAT, exFAT or MS-DOS volume is a card; any other only with a DCIM folder
// at its root or one level down; the excluded local volume never.
CardTest isCardVolume(const std::string& volumePath, const DiskutilInfoReader& reader = defaultDiskutilInfo);

// The DCIM folders of a card, up to three folder levels below its root, a
// folder's own DCIM before those below its sub-folders. Symbolic links are
// never followed: a DCIM that is itself a link is left out and, when
// `linkedDCIM` is given, named there. Throws PermissionDenied when the root
// may not be opened; any other unreadable root gives an empty list.
std::vector<std::string> findDCIM(const std::string& root, std::vector<std::string>* linkedDCIM = nullptr);

}  // namespace ferrow::CardDiscovery
