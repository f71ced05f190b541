#pragma once
// The lane a card as a whole is filed under and, as far as the card tells,
// the device that recorded it, with the step that decided. Worked out from
// the card alone before anything is copied: the DCIM folder names, the head
// of a few videos, exiftool answers for them and for one still, the fleet
// registry and the table of model keywords. Per-file routing refines the
// lane file by file later; this is the card-level answer.

#include <string>
#include <vector>

#include "identity/FleetLaneMap.hpp"
#include "foundation/FileWalk.hpp"
#include "metadata/ExifToolReading.hpp"

namespace ferrow {

struct CardRole {
    std::string lane;
    std::string step;
    // A serial read from the card that is not a registry key.
    std::string unregisteredSN;
    std::string serial;
    std::string model;
    std::string shortcode;

    bool operator==(const CardRole&) const = default;
};

namespace CardRoleResolver {

// The steps, in the order they are tried.
inline constexpr const char* kStepOSV = "osv";
inline constexpr const char* kStepSerialRegistry = "serial_registry";
inline constexpr const char* kStepModelRegistry = "model_registry";
inline constexpr const char* kStepModelKeyword = "model_keyword";
inline constexpr const char* kStepMakeKeyword = "make_keyword";
inline constexpr const char* kStepStillsSerialRegistry = "stills_serial_registry";
inline constexpr const char* kStepStillsModelRegistry = "stills_model_registry";
inline constexpr const char* kStepStillsProbe = "stills_probe";
inline constexpr const char* kStepFolderHeuristic = "folder_heuristic";

// Files probed per card, whatever it holds: videos (or 360 recordings), and
// one still.
inline constexpr std::size_t kMaxProbedVideos = 3;

// The card's role from its DCIM folders (in the order the run found them).
// Never fails: with nothing identified the lane comes from folder names.
CardRole resolve(const std::vector<std::string>& dcimList, const FleetLaneMap& fleet, const ExifToolReading& exif);

// The role of a card holding 360 recordings (`osvFiles`, in walk order):
// always lane "360"; the registry only names the unit.
CardRole osvRole(const std::vector<WalkedFile>& osvFiles, const FleetLaneMap& fleet, const ExifToolReading& exif);

// "pilot" when a DCIM folder holds a folder a drone writes (DJI_001,
// 100MEDIA, MISC, PANORAMA…), else "photographer".
std::string folderHeuristic(const std::vector<std::string>& dcimList);

// Whole-name tests of a folder name, case-insensitive.
bool isCameraMediaFolder(const std::string& name);
bool isDroneFolder(const std::string& name);

// The shapes a serial read from embedded metadata or a still must have.
bool isProbeSerial(const std::string& text);
bool isStillSerial(const std::string& text);

}  // namespace CardRoleResolver

}  // namespace ferrow
