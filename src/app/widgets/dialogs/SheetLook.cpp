/*
 * Makes the labels, buttons, boxes and indicators that sheets are assembled from, and ties keys to
 * their buttons. The title, caption and busy row all end in sheetLabel, so font, wrapping and
 * plain-text handling are decided in one place. Theme colours are turned into Qt colours when a
 * widget paints, or written into a style sheet for a prominent button. Widgets belong to the
 * parent passed in; one made without a parent must be taken over by a layout or by the caller. The
 * folder or file choice stands apart: it asks the supplied chooser first and falls back to a modal
 * Qt dialog.
 */
#include "app/widgets/dialogs/SheetLook.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QShortcut>
#include <QTimer>

#include <vector>

#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"
#include "app/widgets/shell/Redraw.hpp"

namespace ferrow {

QLabel* sheetLabel(const std::string& text, Theme::TextStyle style, bool bold, ThemeColor colour, QWidget* parent,
                   bool wrap) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setFont(appFont(style, bold));
    label->setWordWrap(wrap);
    // Without this Qt guesses the format, and a text holding something like "<b>" would be drawn
    // as markup instead of as written.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    setTextColour(label, colour);
    return label;
}

QLabel* sheetTitle(const std::string& text, QWidget* parent) {
    return sheetLabel(text, Theme::TextStyle::title3, true, Theme::system::primaryText, parent);
}

QLabel* sheetCaption(const std::string& text, ThemeColor colour, QWidget* parent) {
    return sheetLabel(text, Theme::TextStyle::caption, false, colour, parent);
}

ThemeColor resultColour(const std::string& text) {
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. "✓ Saved" gives green, while "Saved ✓" and an empty text give red.
    return text.rfind("\u2713", 0) == 0 ? Theme::system::green : Theme::system::red;
}

QHBoxLayout* trailingButtonRow() {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    // The stretch has to be the first item: buttons added after it are pushed to the trailing
    // edge.
    row->addStretch(1);
    return row;
}

QPushButton* sheetButton(const std::string& text, bool prominent, ThemeColor tint, QWidget* parent) {
    auto* button = new QPushButton(buttonText(text), parent);
    // Return presses the button that has the keyboard.
    button->setAutoDefault(true);
    // Tab reaches the button but a click does not move the keyboard to it, so a field being typed
    // in keeps its focus.
    button->setFocusPolicy(Qt::TabFocus);
    if (prominent) {
        // The form with alpha is needed because the disabled colours below differ from the normal
        // ones by their opacity.
        const auto css = [](ThemeColor c) { return toQColor(c).name(QColor::HexArgb); };
        const ThemeColor pressed = tint.blended(Theme::system::black, 0.2);
        button->setStyleSheet(QString("QPushButton { background-color: %1; color: %2; border: 1px solid %3; "
                                      "border-radius: 5px; padding: 3px 12px; min-height: 16px; }"
                                      "QPushButton:pressed { background-color: %3; }"
                                      "QPushButton:disabled { background-color: %4; color: %5; border-color: %4; }")
                                  .arg(css(tint), css(Theme::system::white), css(pressed), css(tint.withOpacity(0.35)),
                                       css(Theme::system::white.withOpacity(0.85))));
    }
    return button;
}

// Qt reads a single "&" as the mark of an access key and hides it. "Cut & Copy" becomes "Cut &&
// Copy", which is drawn with one ampersand.
QString buttonText(const std::string& text) { return QString::fromStdString(text).replace("&", "&&"); }

void makeSmall(QPushButton* button) { button->setFont(appFont(Theme::TextStyle::caption)); }

void bindKey(QWidget* sheet, QPushButton* button, const QKeySequence& key) { bindKey(sheet, {button}, key); }

void bindKey(QWidget* sheet, std::initializer_list<QPushButton*> buttons, const QKeySequence& key) {
    auto* shortcut = new QShortcut(key, sheet);
    // The key works while the keyboard is on the sheet or a widget inside it, so other parts of
    // the window keep their own use of it.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    const bool isReturn = key == QKeySequence(Qt::Key_Return) || key == QKeySequence(Qt::Key_Enter);
    // The sheet's keys start on its default button: Return on a sheet just
    // opened presses it.
    if (isReturn && !sheet->focusProxy() && buttons.size() == 1) sheet->setFocusProxy(*buttons.begin());
    // The list's own storage ends with the call, so the buttons are copied. Guarded pointers turn
    // null when a button is deleted, which the handler checks before clicking.
    std::vector<QPointer<QPushButton>> targets(buttons.begin(), buttons.end());
    QObject::connect(shortcut, &QShortcut::activated, sheet, [sheet, targets, isReturn] {
        if (isReturn) {
            auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
            // A focused button of this sheet takes Return even when it is disabled: the handler
            // then returns without trying the targets, so Return does not press some other button
            // by surprise.
            if (focused && sheet->isAncestorOf(focused)) {
                if (focused->isEnabled()) focused->click();
                return;
            }
        }
        // The order of the list is the priority: the first button that passes the test is clicked
        // and the rest are left alone.
        for (const auto& button : targets) {
            if (button && button->isEnabled() && button->isVisible()) {
                button->click();
                return;
            }
        }
    });
}

void clearLayout(QLayout* layout) {
    // takeAt hands over the item, so it must be deleted here. Widgets go through deleteLater
    // because the call may come from a signal of one of them. A nested layout is itself the item,
    // so it is emptied before the delete.
    while (auto* item = layout->takeAt(0)) {
        if (auto* w = item->widget()) w->deleteLater();
        if (auto* inner = item->layout()) clearLayout(inner);
        delete item;
    }
}

LampDot::LampDot(int diameter, ThemeColor colour, QWidget* parent)
    : QWidget(parent), diameter_(diameter), colour_(colour) {
    setFixedSize(diameter, diameter);
}

void LampDot::setColour(ThemeColor colour) {
    colour_ = colour;
    update();
}

void LampDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(toQColor(colour_));
    p.drawEllipse(QRectF(0, 0, diameter_, diameter_));
}

TintedBox::TintedBox(ThemeColor fill, double radius, int margin, QWidget* parent)
    : QWidget(parent), fill_(fill), radius_(radius), margin_(margin) {}

void TintedBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(toQColor(fill_));
    p.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

// Replaces QLabel's own drawing, so alignment is fixed here to left and vertically centred.
// Cutting in the middle keeps both ends of a text readable, such as the start of a path and its
// file name.
void ElidedTextLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(font());
    const QRect area = contentsRect();
    p.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(font()).elidedText(text(), Qt::ElideMiddle, area.width()));
}

QWidget* divider(QWidget* parent) {
    auto* line = new TintedBox(Theme::system::separator, 0, 0, parent);
    line->setFixedHeight(1);
    return line;
}

namespace {

// Twelve ticks round a centre, the brightest one turning.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        setFixedSize(14, 14);
        timer_.setInterval(80);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            // Twelve steps of 80 ms make one turn in 960 ms.
            step_ = (step_ + 1) % 12;
            update();
        });
        runWhileShown(&timer_, this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(width() / 2.0, height() / 2.0);
        for (int i = 0; i < 12; ++i) {
            // Adding 12 keeps the left side of % from going negative. With step_ at 3, tick 3
            // gives 0 and opacity 0.75, tick 4 gives 1/12 and 0.70, and tick 2 gives 11/12 and
            // 0.20.
            const double fade = ((i - step_ + 12) % 12) / 12.0;
            QPen pen(toQColor(Theme::system::primaryText.withOpacity(0.15 + 0.6 * (1 - fade))));
            pen.setWidthF(1.6);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            // The outer end lies 6 from the centre and the round cap adds 0.8, which stays inside
            // the 7 available in the 14 pixel square.
            p.drawLine(QPointF(0, -3.2), QPointF(0, -6));
            p.rotate(30);
        }
    }

private:
    QTimer timer_;
    int step_ = 0;
};

}  // namespace

QWidget* busyRow(const std::string& caption, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new Spinner(row), 0, Qt::AlignVCenter);
    layout->addWidget(sheetCaption(caption, Theme::system::secondaryText, row), 1);
    return row;
}

std::optional<std::string> chooseWith(const SheetActions& actions, const ChooseRequest& request, QWidget* parent) {
    // A supplied chooser answers alone, including with no choice; the dialog below is not tried
    // after it.
    if (actions.choose) return actions.choose(request);
    QFileDialog dialog(parent, QString::fromStdString(request.message), QString::fromStdString(request.start));
    dialog.setFileMode(request.directories ? QFileDialog::Directory : QFileDialog::ExistingFile);
    if (request.directories) dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // Qt's read-only option takes away the means to create folders, hence the negation.
    dialog.setOption(QFileDialog::ReadOnly, !request.canCreateDirectories);
    if (!request.prompt.empty()) dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(request.prompt));
    // Cancelling and an empty selection both come back as no value, so callers have one case to
    // handle.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

}  // namespace ferrow
