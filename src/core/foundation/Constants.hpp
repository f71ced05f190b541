#pragma once
// Fixed values shared by several subsystems: lane vocabulary of the fleet
// registry, destination folder names, run timings and the registry path.
// Nothing here is read from settings.

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace ferrow::Constants {

// Lane names a fleet registry entry may carry.
inline const std::set<std::string, std::less<>> lanes{"fpv", "pilot", "photographer", "360"};
// Shortcodes whose registry entries go to the fpv lane when they name no valid lane.
inline const std::set<std::string, std::less<>> fpvShortcodes{"av2", "av360", "neo", "neo2"};

// Destination folder of each lane.
inline constexpr std::string_view rsyncModule = "Pilots";
inline constexpr std::string_view fpvModule = "FPV";
inline constexpr std::string_view threeSixtyModule = "360";
inline constexpr std::string_view photoModule = "Photographs";

inline constexpr int graceSec = 10;               // default grace period of a card run
inline constexpr int settleSec = 4;               // wait between a volume appearing and its check
inline constexpr int pollSec = 2;                 // interval between two volume scans
inline constexpr int largeCardThresholdGB = 128;  // default large-card threshold
inline constexpr int heartbeatIntervalSec = 300;  // upload marker refresh interval

// The system fleet registry; read-only to the application.
inline constexpr std::string_view fleetRegistryPath = "/usr/local/etc/brantwell/fleet-registry.zsh";

// True when `lane` is one of `lanes` (exact comparison). A lane typed into
// the registry is accepted only then.
bool isRegistryLane(std::string_view lane);

// The lane of a registry entry: its own lane field when that is one of
// `lanes`, otherwise "fpv" for a shortcode in `fpvShortcodes`, else "pilot".
std::string registryEntryLane(const std::optional<std::string>& laneField, std::string_view shortcode);

// The destination folder of a lane name: "360", "fpv" and "pilot" have their
// own; every other name, "photographer" included, goes to `photoModule`.
std::string_view destinationFolder(std::string_view lane);

}  // namespace ferrow::Constants
