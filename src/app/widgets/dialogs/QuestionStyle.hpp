#pragma once
// The look the run's questions share: a bold title-3 heading, captions in
// the secondary colour, buttons that never become the default on their own
// (Return is bound by each question, not by focus), the prominent style
// filled with the tint, the link style, and a row that pushes its buttons to
// the trailing edge.

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <initializer_list>
#include <optional>
#include <string>

#include "app/models/Theme.hpp"

namespace ferrow::QuestionStyle {

enum class ButtonStyle { plain, prominent, link };

[[nodiscard]] QLabel* heading(const std::string& text, QWidget* parent);
[[nodiscard]] QLabel* body(const std::string& text, QWidget* parent);
[[nodiscard]] QLabel* caption(const std::string& text, QWidget* parent,
                              const ThemeColor& colour = Theme::system::secondaryText);
// Text in a given style and colour, wrapped.
[[nodiscard]] QLabel* text(const std::string& text, Theme::TextStyle style, const ThemeColor& colour, QWidget* parent,
                           bool bold = false);
void setColour(QLabel* label, const ThemeColor& colour);

// A button with auto-default off; the tint fills a prominent button and
// colours the text of the others (the question's accent unless given).
[[nodiscard]] QPushButton* button(const std::string& text, ButtonStyle style, QWidget* parent,
                                  const ThemeColor& tint = Theme::sky);

// A row of buttons: the leading ones, a flexible space, the trailing ones.
[[nodiscard]] QHBoxLayout* buttonRow(std::initializer_list<QWidget*> leading, std::initializer_list<QWidget*> trailing);
// A row that begins with a flexible space, then the widgets.
[[nodiscard]] QHBoxLayout* trailingRow(std::initializer_list<QWidget*> widgets);

}  // namespace ferrow::QuestionStyle
