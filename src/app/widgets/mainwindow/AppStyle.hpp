#pragma once
// The look every window shares: the Fusion style, DejaVu fonts, a palette
// from the theme table and a ring round the control that has the keyboard.
// Text is sized in points relative to the desktop's application font: body
// text is as large as the desktop's own text, and every other style keeps
// its proportion to it, so the pilot's font size and the screen's scale
// reach every window.

#include <QFont>

#include "app/models/Theme.hpp"

class QApplication;

namespace ferrow {

// The body size, in points, that the gallery's pictures and the layout tests
// are drawn at: 13 pixels at 96 dots per inch, whatever the machine's font.
inline constexpr double referenceBodyPoints = 9.75;

// Sets the style, palette and default font of the application, with body
// text at the size of the desktop's application font (as the platform gives
// it before this call).
void applyAppStyle(QApplication& app);
// The same with body text at `points`.
void applyAppStyle(QApplication& app, double points);

// The size in points of body text now (referenceBodyPoints until the style
// was applied).
[[nodiscard]] double bodyPoints();

// The proportional font for a size of the theme's scale (Theme::pointSize:
// body text is 13), in points relative to the body size.
[[nodiscard]] QFont appFont(double size, bool bold = false);
// The font of a text style ("headline" is bold).
[[nodiscard]] QFont appFont(Theme::TextStyle style, bool bold = false);
// The monospaced font at a size of the theme's scale.
[[nodiscard]] QFont monoFont(double size, bool bold = false);

}  // namespace ferrow
