/*
 * Sets up the application's common look: the Fusion style, a palette filled from the theme and
 * fonts of fixed pixel size. The style has to be set first, because the palette starts from that
 * style's standard one and then has single roles replaced. The font helpers share one builder, so
 * size rounding and fallback hints are decided in one place.
 */
#include "app/mainwindow/widgets/AppStyle.hpp"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include <cmath>

#include "app/mainwindow/widgets/QtTheme.hpp"

namespace ferrow {

namespace {

QFont fontOf(const char* family, double points, bool bold) {
    QFont font(family);
    // A pixel size does not vary with the screen's DPI, as a point size would. 11.4 becomes 11,
    // and the lower bound of 1 is there because Qt rejects sizes of zero or less.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(points))));
    font.setBold(bold);
    font.setStyleHint(QFont::SansSerif, QFont::PreferAntialias);
    return font;
}

}  // namespace

QFont appFont(double points, bool bold) { return fontOf("DejaVu Sans", points, bold); }

QFont appFont(Theme::TextStyle style, bool bold) {
    // Headline is bold even when the caller passes false.
    return appFont(Theme::pointSize(style), bold || style == Theme::TextStyle::headline);
}

QFont monoFont(double points, bool bold) {
    QFont font = fontOf("DejaVu Sans Mono", points, bold);
    // Replaces the sans-serif hint set by fontOf, so that a machine without this family looks for
    // a monospaced substitute.
    font.setStyleHint(QFont::Monospace);
    return font;
}

void applyAppStyle(QApplication& app) {
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QPalette palette = QApplication::style()->standardPalette();
    using namespace Theme::system;
    palette.setColor(QPalette::Window, toQColor(windowBackground));
    palette.setColor(QPalette::Base, toQColor(controlBackground));
    palette.setColor(QPalette::AlternateBase, toQColor(windowBackground));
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
}

}  // namespace ferrow
