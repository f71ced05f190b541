#pragma once
// The pieces every sheet is made of, in the dialogs' one look: the bold
// title-3 heading, captions in the secondary colour, result lines green
// after a success and red otherwise, the prominent main button.

#include <QLabel>
#include <QPushButton>
#include <QString>

#include "app/models/Theme.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"

namespace ferrow::SheetParts {

QLabel* heading(const QString& text, QWidget* parent);
// A caption that wraps, in the caption style and the given colour.
QLabel* caption(const QString& text, QWidget* parent, const ThemeColor& colour = Theme::system::secondaryText);
// A colour for a style sheet: "rgba(r, g, b, a)".
QString css(const ThemeColor& colour);
// The prominent bordered style: filled with the tint, white text.
void makeProminent(QPushButton* button);

}  // namespace ferrow::SheetParts
