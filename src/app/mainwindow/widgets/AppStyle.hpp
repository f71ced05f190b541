#pragma once
// The look every window shares: the Fusion style, DejaVu fonts and a palette
// from the theme table, so that the application and the gallery's pictures
// are drawn the same on every machine.

#include <QFont>

#include "app/mainwindow/Theme.hpp"

class QApplication;

namespace ferrow {

// Sets the style, palette and default font of the application.
void applyAppStyle(QApplication& app);

// The proportional font at a size in points (drawn as that many pixels).
[[nodiscard]] QFont appFont(double points, bool bold = false);
// The font of a text style ("headline" is bold).
[[nodiscard]] QFont appFont(Theme::TextStyle style, bool bold = false);
// The monospaced font (log text is monospaced at 11).
[[nodiscard]] QFont monoFont(double points, bool bold = false);

}  // namespace ferrow
