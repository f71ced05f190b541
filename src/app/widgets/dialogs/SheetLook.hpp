#pragma once
// The look the app-level sheets share: the bold heading, caption lines in
// the secondary colour or a result colour, a button row pushed to the
// trailing edge, the prominent button, small lamps and the busy indicator;
// with the open panel.

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <initializer_list>
#include <optional>
#include <string>

#include "app/models/SheetActions.hpp"
#include "app/models/Theme.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"

class QHBoxLayout;
class QLayout;
class QKeySequence;

namespace ferrow {

// A label in a text style and colour; wrapping unless told otherwise.
QLabel* sheetLabel(const std::string& text, Theme::TextStyle style, bool bold = false,
                   ThemeColor colour = Theme::system::primaryText, QWidget* parent = nullptr, bool wrap = true);
// The heading: title 3, bold.
QLabel* sheetTitle(const std::string& text, QWidget* parent = nullptr);
// A caption line (secondary colour unless given).
QLabel* sheetCaption(const std::string& text, ThemeColor colour = Theme::system::secondaryText,
                     QWidget* parent = nullptr);
// Changes a label's text colour.
// A result line's colour: green after a success ("✓…"), red otherwise.
ThemeColor resultColour(const std::string& text);

// A row that begins with a flexible space.
QHBoxLayout* trailingButtonRow();
// A push button; `prominent` fills it with the tint (the sky colour unless
// given), as the main action or a destructive choice (red). Return presses
// it while it has the keyboard, as in the desktop's dialogs.
QPushButton* sheetButton(const std::string& text, bool prominent = false, ThemeColor tint = Theme::sky,
                         QWidget* parent = nullptr);
// A button's text as shown: "&" is no mnemonic.
QString buttonText(const std::string& text);
// Smaller buttons for list rows.
void makeSmall(QPushButton* button);
// Return and Escape for the sheet: the first of the buttons that is shown
// and enabled is clicked. Return on a button of the sheet that has the
// keyboard presses that one instead, as the desktop's dialogs do; the
// sheet's keys start on the button Return presses (its focus proxy, unless
// it named another).
void bindKey(QWidget* sheet, QPushButton* button, const QKeySequence& key);
void bindKey(QWidget* sheet, std::initializer_list<QPushButton*> buttons, const QKeySequence& key);

// Empties a layout: its widgets (and those of the layouts in it) are
// deleted later, its items at once.
void clearLayout(QLayout* layout);

// A filled circle.
class LampDot : public QWidget {
public:
    LampDot(int diameter, ThemeColor colour, QWidget* parent = nullptr);
    void setColour(ThemeColor colour);
    ThemeColor colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int diameter_;
    ThemeColor colour_;
};

// A box filled with a colour in a rounded rectangle, with an inner margin.
class TintedBox : public QWidget {
public:
    TintedBox(ThemeColor fill, double radius, int margin, QWidget* parent = nullptr);
    // The inner margin, for the layout placed in the box.
    int margin() const { return margin_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ThemeColor fill_;
    double radius_;
    int margin_;
};

// A one-line label that shortens its text in the middle to fit.
class ElidedTextLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override { return {10, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override;
};

// A thin horizontal line.
QWidget* divider(QWidget* parent = nullptr);

// The small progress indicator beside a caption, shown while work runs.
QWidget* busyRow(const std::string& caption, QWidget* parent = nullptr);

// The open panel of the actions, else the desktop's file dialog.
std::optional<std::string> chooseWith(const SheetActions& actions, const ChooseRequest& request, QWidget* parent);

}  // namespace ferrow
