#pragma once
// The small drawings of the Settings tabs, painted in code: a gear, a shield
// with a check mark, a wrench over a screwdriver, a panorama, a gyroscope and
// a cube.

#include <QIcon>

#include <string_view>

namespace ferrow {

// The icon of a tab's symbol name ("gearshape", "checkmark.shield",
// "wrench.and.screwdriver", "pano", "gyroscope", "view.3d"); an empty icon
// for any other name.
[[nodiscard]] QIcon settingsTabIcon(std::string_view symbol);

}  // namespace ferrow
