/*
 * Turns a camera-settings report into the words and lamp colours a sheet shows. Each function
 * works from its arguments alone and keeps no state.
 */
#include "app/views/dialogs/CameraSettingsState.hpp"

namespace ferrow::CameraSettingsState {

std::string clipCount(int clips) { return std::to_string(clips) + " clip" + (clips == 1 ? "" : "s"); }

std::string subtitle(const AvataSettings::Report& report) {
    return report.card + " \u00b7 " + clipCount(report.total());
}

Summary summary(const AvataSettings::Report& report) {
    const int total = report.total();
    const int ready = report.ready();
    if (report.allReady()) return {Theme::lamp::green, "All " + std::to_string(total) + " clips are ready for Gyroflow."};
    // Reached only when not all clips are ready, so the lamp depends on whether any is: 0 of 5
    // gives red, 2 of 5 orange.
    const ThemeColor lamp = ready == 0 ? Theme::system::red : Theme::lamp::orange;
    return {lamp, std::to_string(ready) + " of " + std::to_string(total) + " clips are ready for Gyroflow."};
}

ThemeColor colour(AvataSettings::Light light) {
    switch (light) {
        case AvataSettings::Light::green: return Theme::lamp::green;
        case AvataSettings::Light::orange: return Theme::lamp::orange;
        case AvataSettings::Light::red: return Theme::system::red;
        case AvataSettings::Light::blue: return Theme::sky;
        case AvataSettings::Light::gray: return Theme::system::gray.withOpacity(0.55);
    }
    // Catches a value that none of the cases names, so that every path returns a colour.
    return Theme::system::gray;
}

}  // namespace ferrow::CameraSettingsState
