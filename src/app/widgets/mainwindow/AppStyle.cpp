/*
 * Turns one stored body size into the application's style, palette and fonts. applyAppStyle stores
 * that size first, since the font functions scale by it, then sets the style, the palette taken
 * from it, the default font and the focus ring. A font made before that call keeps its old size,
 * so widgets that ask for fonts have to be built after it.
 */
#include "app/widgets/mainwindow/AppStyle.hpp"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include <algorithm>
#include <cmath>

#include "app/widgets/mainwindow/FocusRing.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"

namespace ferrow {

namespace {

double appBodyPoints = referenceBodyPoints;

QFont fontOf(const char* family, double size, bool bold) {
    QFont font(family);
    // The scale's body size is 13, so at a body of 9.75 points a size of 11 gives 11 * 9.75 / 13 =
    // 8.25 points. The floor of 1 keeps Qt from getting a size of zero or less, which it rejects.
    const double points = size * appBodyPoints / Theme::pointSize(Theme::TextStyle::body);
    font.setPointSizeF(std::max(1.0, points));
    font.setBold(bold);
    font.setStyleHint(QFont::SansSerif, QFont::PreferAntialias);
    return font;
}

}  // namespace

double bodyPoints() { return appBodyPoints; }

QFont appFont(double size, bool bold) { return fontOf("DejaVu Sans", size, bold); }

QFont appFont(Theme::TextStyle style, bool bold) {
    return appFont(Theme::pointSize(style), bold || style == Theme::TextStyle::headline);
}

QFont monoFont(double size, bool bold) {
    QFont font = fontOf("DejaVu Sans Mono", size, bold);
    // Replaces the sans-serif hint from fontOf, so a substitute font is still monospaced.
    font.setStyleHint(QFont::Monospace);
    return font;
}

void applyAppStyle(QApplication& app) {
    // The desktop's font, as the platform theme gives it; a font set in
    // pixels (or none) counts as the reference size.
    const double desktop = QApplication::font().pointSizeF();
    applyAppStyle(app, desktop > 0 ? desktop : referenceBodyPoints);
}

void applyAppStyle(QApplication& app, double points) {
    appBodyPoints = std::clamp(points, 6.0, 36.0);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QPalette palette = QApplication::style()->standardPalette();
    using namespace Theme::system;
    palette.setColor(QPalette::Window, toQColor(windowBackground));
    palette.setColor(QPalette::Base, toQColor(controlBackground));
    palette.setColor(QPalette::AlternateBase, toQColor(windowBackground));
    // Without a group a colour goes to active, inactive and disabled alike, so the disabled
    // overrides have to follow.
    palette.setColor(QPalette::WindowText, toQColor(primaryText));
    palette.setColor(QPalette::Text, toQColor(primaryText));
    palette.setColor(QPalette::ButtonText, toQColor(primaryText));
    palette.setColor(QPalette::PlaceholderText, toQColor(tertiaryText));
    palette.setColor(QPalette::Highlight, toQColor(Theme::sky));
    palette.setColor(QPalette::HighlightedText, toQColor(white));
    palette.setColor(QPalette::Link, toQColor(Theme::sky));
    // Disabled controls draw their text in the tertiary colour.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, toQColor(tertiaryText));
    QApplication::setPalette(palette);
    app.setFont(appFont(Theme::TextStyle::body));
    // The styles draw no focus indicator: a ring shows where the keyboard is.
    FocusRing::follow(app);
}

}  // namespace ferrow
