#pragma once
// What the camera settings sheet shows of a card's camera-settings report:
// the subtitle, the summary lamp and line, and each row's count and lamps
// with their colours.

#include <string>

#include "app/models/Theme.hpp"
#include "postprocess/AvataSettings.hpp"

namespace ferrow::CameraSettingsState {

// "<card> · 5 clips" ("1 clip").
[[nodiscard]] std::string subtitle(const AvataSettings::Report& report);

struct Summary {
    ThemeColor lamp;
    std::string text;
};
// Green "All 3 clips are ready for Gyroflow.", orange "2 of 5 …", red "0 of …".
[[nodiscard]] Summary summary(const AvataSettings::Report& report);

// "3 clips", "1 clip".
[[nodiscard]] std::string clipCount(int clips);

// The colour of a lamp's light.
[[nodiscard]] ThemeColor colour(AvataSettings::Light light);

}  // namespace ferrow::CameraSettingsState
