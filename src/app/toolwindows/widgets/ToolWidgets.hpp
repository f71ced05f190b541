#pragma once
// Small pieces the tool windows share: a label in a text style and colour of
// the theme, and a one-pixel divider.

#include <QFrame>
#include <QLabel>

#include "app/mainwindow/Theme.hpp"

namespace ferrow::ToolWidgets {

QLabel* label(const QString& text, QWidget* parent, Theme::TextStyle style = Theme::TextStyle::body,
              const ThemeColor& colour = Theme::system::primaryText, bool bold = false);
QLabel* label(const std::string& text, QWidget* parent, Theme::TextStyle style = Theme::TextStyle::body,
              const ThemeColor& colour = Theme::system::primaryText, bool bold = false);
QLabel* label(const char* text, QWidget* parent, Theme::TextStyle style = Theme::TextStyle::body,
              const ThemeColor& colour = Theme::system::primaryText, bool bold = false);
void setColour(QLabel* label, const ThemeColor& colour);
QFrame* divider(QWidget* parent);

}  // namespace ferrow::ToolWidgets
