/*
 * Sorts lane names and shortcodes by exact, case-sensitive comparison; both mappings have a
 * fallback, so they give a result for any input.
 */
#include "foundation/Constants.hpp"

namespace ferrow::Constants {

bool isRegistryLane(std::string_view lane) { return lanes.find(lane) != lanes.end(); }

std::string registryEntryLane(const std::optional<std::string>& laneField, std::string_view shortcode) {
    // An unknown lane counts as none: "drone" with the shortcode "neo" still gives "fpv".
    if (laneField && isRegistryLane(*laneField)) return *laneField;
    if (fpvShortcodes.find(shortcode) != fpvShortcodes.end()) return "fpv";
    return "pilot";
}

std::string_view destinationFolder(std::string_view lane) {
    if (lane == "360") return threeSixtyModule;
    if (lane == "fpv") return fpvModule;
    if (lane == "pilot") return rsyncModule;
    return photoModule;
}

}  // namespace ferrow::Constants
