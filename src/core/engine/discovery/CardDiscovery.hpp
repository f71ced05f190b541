#pragma once
// Telling a card from any other volume, and finding a card's DCIM folders.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/VolumeFacts.hpp"

namespace ferrow::CardDiscovery {

// Folder levels the DCIM search examines (the card root is level 0).
inline constexpr int maxDCIMDepth = 4;
// The volume name of a studio drive that is never a card.
inline constexpr std::string_view excludedLocalVolume = "Tessoral";

// The system refused to open the card root, or a folder of its footage.
struct PermissionDenied : std::exception {
    const char* what() const noexcept override { return "permission denied"; }
};

// The facts of the volume that holds a path, or none.
using VolumeFactsReader = std::function<std::optional<VolumeFacts>(const std::string& path)>;

struct CardTest {
    bool isCard = false;
    std::string reason;  // shown after the volume name in the admission log
    bool operator==(const CardTest&) const = default;
};

// A FAT, exFAT or MS-DOS volume is a card; any other only with a DCIM folder
// at its root or one level down; the excluded local volume never.
CardTest isCardVolume(const std::string& volumePath, const VolumeFactsReader& reader = VolumeFacts::bounded);

// The DCIM folders of a card, up to three folder levels below its root, a
// folder's own DCIM before those below its sub-folders. Symbolic links are
// never followed: a DCIM that is itself a link is left out and, when
// `linkedDCIM` is given, named there. Throws PermissionDenied when the root
// may not be opened; any other unreadable root gives an empty list.
std::vector<std::string> findDCIM(const std::string& root, std::vector<std::string>* linkedDCIM = nullptr);

// The first folder at or below `folder` that the system refuses to list or
// to enter (links are not followed), or none. Such a folder's files would
// otherwise look like no files at all.
std::optional<std::string> blockedFolder(const std::string& folder);

// The first part of a card the offload could not read, as the offload reads
// it: the card's own folder (also when it is not there), or a folder in or
// below one of its DCIM folders; none when all of it can be read. Asked again after the pilot
// allowed access, so that the offload does not fail on a folder still shut.
std::optional<std::string> unreadablePart(const std::string& root);

}  // namespace ferrow::CardDiscovery
