#pragma once
// Small pieces the tool windows share: a label in a text style and colour of
// the theme, and a one-pixel divider.

#include <QFrame>
#include <QLabel>

#include <string>
#include <vector>

class QButtonGroup;
class QHBoxLayout;

#include "app/models/Theme.hpp"

namespace ferrow::ToolWidgets {

QLabel* label(const QString& text, QWidget* parent, Theme::TextStyle style = Theme::TextStyle::body,
              const ThemeColor& colour = Theme::system::primaryText, bool bold = false);
QLabel* label(const std::string& text, QWidget* parent, Theme::TextStyle style = Theme::TextStyle::body,
              const ThemeColor& colour = Theme::system::primaryText, bool bold = false);
QLabel* label(const char* text, QWidget* parent, Theme::TextStyle style = Theme::TextStyle::body,
              const ThemeColor& colour = Theme::system::primaryText, bool bold = false);
void setColour(QLabel* label, const ThemeColor& colour);
QFrame* divider(QWidget* parent);
// A segmented control: checkable buttons in a row, ids 0… in order.
QButtonGroup* segments(QWidget* parent, QHBoxLayout* row, const std::vector<std::string>& labels);

}  // namespace ferrow::ToolWidgets
