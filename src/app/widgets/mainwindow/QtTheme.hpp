#pragma once
// The theme's colours as Qt colours, for the widgets that paint them, and
// the model's texts as Qt strings.

#include <QColor>
#include <QPalette>
#include <QString>
#include <QWidget>

#include <string>

#include "app/models/Theme.hpp"

namespace ferrow {

inline QColor toQColor(const ThemeColor& c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.opacity)); }

// The model's UTF-8 text as a Qt string.
inline QString qs(const std::string& text) { return QString::fromStdString(text); }

// The widget's text drawn in a theme colour.
inline void setTextColour(QWidget* widget, const ThemeColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, toQColor(colour));
    palette.setColor(QPalette::Text, toQColor(colour));
    widget->setPalette(palette);
}

}  // namespace ferrow
