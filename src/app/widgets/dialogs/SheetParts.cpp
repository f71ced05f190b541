/*
 * Makes the heading and caption labels of a sheet and fills its main button with the tint; css()
 * writes theme colours in the form the button's style sheet needs.
 */
#include "app/widgets/dialogs/SheetParts.hpp"

#include <QPalette>

#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"

namespace ferrow::SheetParts {

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(appFont(Theme::TextStyle::title3, true));
    label->setWordWrap(true);
    return label;
}

QLabel* caption(const QString& text, QWidget* parent, const ThemeColor& colour) {
    auto* label = new QLabel(text, parent);
    label->setFont(appFont(Theme::TextStyle::caption));
    label->setWordWrap(true);
    setTextColour(label, colour);
    return label;
}

QString css(const ThemeColor& colour) {
    // QColor gives whole numbers from 0 to 255 for the alpha too, so an opacity of 0.4 is written
    // as about 102, not as 0.4.
    const QColor c = toQColor(colour);
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

void makeProminent(QPushButton* button) {
    // This replaces a style sheet set on the button earlier. The disabled fill is the same tint at
    // lower opacity, so the two states stay related if the tint changes.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 5px; "
                                         "padding: 4px 12px; } QPushButton:disabled { background: %3; }")
                              .arg(css(Theme::sky), css(Theme::system::white), css(Theme::sky.withOpacity(0.4))));
}

}  // namespace ferrow::SheetParts
