/*
 * Makes the labels, buttons and rows that the questions are put together from. The heading, body
 * and caption helpers all go through text(), so wrapping, plain text and colouring are settled in
 * one place. Labels take their colour from the palette, buttons from a style sheet. Widgets belong
 * to the parent passed in, while a row has no owner until the caller adds it to a layout.
 */
#include "app/widgets/dialogs/QuestionStyle.hpp"

#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"

namespace ferrow::QuestionStyle {

namespace {

// HexArgb puts alpha first and keeps it: red at alpha 128 becomes #80ff0000. A plain #rrggbb would
// lose the opacity that the disabled colours rely on.
QString css(const ThemeColor& c) { return toQColor(c).name(QColor::HexArgb); }

}  // namespace

void setColour(QLabel* label, const ThemeColor& colour) {
    // Changes one role in a copy of the label's palette, so its other colours stay as they were.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, toQColor(colour));
    label->setPalette(palette);
}

QLabel* text(const std::string& value, Theme::TextStyle style, const ThemeColor& colour, QWidget* parent, bool bold) {
    auto* label = new QLabel(QString::fromStdString(value), parent);
    label->setFont(appFont(style, bold));
    label->setWordWrap(true);
    // Names and messages are shown literally: a value such as <b>A</b> appears with its tags
    // instead of turning bold.
    label->setTextFormat(Qt::PlainText);
    setColour(label, colour);
    return label;
}

QLabel* heading(const std::string& value, QWidget* parent) {
    return text(value, Theme::TextStyle::title3, Theme::system::primaryText, parent, true);
}

QLabel* body(const std::string& value, QWidget* parent) {
    return text(value, Theme::TextStyle::body, Theme::system::primaryText, parent);
}

QLabel* caption(const std::string& value, QWidget* parent, const ThemeColor& colour) {
    return text(value, Theme::TextStyle::caption, colour, parent);
}

QPushButton* button(const std::string& value, ButtonStyle style, QWidget* parent, const ThemeColor& tint) {
    // "&" is shown as itself, never taken for a keyboard mnemonic.
    auto* b = new QPushButton(QString::fromStdString(value).replace("&", "&&"), parent);
    b->setAutoDefault(false);
    b->setDefault(false);
    b->setFont(appFont(Theme::TextStyle::body));
    b->setCursor(Qt::PointingHandCursor);
    switch (style) {
        case ButtonStyle::prominent:
            // The arguments follow the placeholders in order: fill, text, pressed fill (the tint
            // blended with black by 0.2), then the faded fill and text of a disabled button.
            b->setStyleSheet(QString("QPushButton { background: %1; color: %2; border: none; border-radius: 5px;"
                                     " padding: 4px 12px; }"
                                     " QPushButton:pressed { background: %3; }"
                                     " QPushButton:disabled { background: %4; color: %5; }")
                                 .arg(css(tint), css(Theme::system::white), css(tint.blended(Theme::system::black, 0.2)),
                                      css(tint.withOpacity(0.35)), css(Theme::system::white.withOpacity(0.8))));
            break;
        case ButtonStyle::link:
            b->setFlat(true);
            b->setStyleSheet(QString("QPushButton { color: %1; border: none; background: transparent; padding: 2px 0px;"
                                     " text-align: left; }")
                                 .arg(css(tint)));
            break;
        case ButtonStyle::plain:
            // With the default tint no style sheet is set, so the button keeps the platform's
            // native look.
            if (!(tint == Theme::sky)) b->setStyleSheet(QString("QPushButton { color: %1; }").arg(css(tint)));
            break;
    }
    return b;
}

QHBoxLayout* buttonRow(std::initializer_list<QWidget*> leading, std::initializer_list<QWidget*> trailing) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : leading) row->addWidget(w, 0, Qt::AlignVCenter);
    // The only item with a stretch factor, so it takes the spare width and keeps the two groups at
    // opposite ends.
    row->addStretch(1);
    for (QWidget* w : trailing) row->addWidget(w, 0, Qt::AlignVCenter);
    return row;
}

// With no leading widgets the stretch comes first.
QHBoxLayout* trailingRow(std::initializer_list<QWidget*> widgets) { return buttonRow({}, widgets); }

}  // namespace ferrow::QuestionStyle
