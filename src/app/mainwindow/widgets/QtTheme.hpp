#pragma once
// The theme's colours as Qt colours, for the widgets that paint them.

#include <QColor>

#include "app/mainwindow/Theme.hpp"

namespace ferrow {

inline QColor toQColor(const ThemeColor& c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.opacity)); }

}  // namespace ferrow
