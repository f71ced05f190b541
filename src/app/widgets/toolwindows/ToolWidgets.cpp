/*
 * Builds small themed widgets for the tool windows. The std::string and char overloads of label
 * convert their text from UTF-8 and end in the QString one, which sets the font and leaves the
 * colour to setColour. What is built gets the caller's parent, and a parent widget deletes its
 * children in Qt.
 */
#include "app/widgets/toolwindows/ToolWidgets.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"

namespace ferrow::ToolWidgets {

QLabel* label(const QString& text, QWidget* parent, Theme::TextStyle style, const ThemeColor& colour, bool bold) {
    auto* l = new QLabel(text, parent);
    l->setFont(appFont(style, bold));
    setColour(l, colour);
    return l;
}

QLabel* label(const std::string& text, QWidget* parent, Theme::TextStyle style, const ThemeColor& colour, bool bold) {
    return label(QString::fromStdString(text), parent, style, colour, bold);
}

QLabel* label(const char* text, QWidget* parent, Theme::TextStyle style, const ThemeColor& colour, bool bold) {
    return label(QString::fromUtf8(text), parent, style, colour, bold);
}

void setColour(QLabel* l, const ThemeColor& colour) {
    // Starts from the label's own palette so that only the text role changes.
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, toQColor(colour));
    l->setPalette(palette);
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    // HexArgb keeps the separator's alpha, which the default name() would drop.
    line->setStyleSheet(
        QString("background: %1; border: none;").arg(toQColor(Theme::system::separator).name(QColor::HexArgb)));
    return line;
}

QButtonGroup* segments(QWidget* parent, QHBoxLayout* row, const std::vector<std::string>& labels) {
    auto* group = new QButtonGroup(parent);
    group->setExclusive(true);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        auto* b = new QToolButton(parent);
        b->setText(QString::fromStdString(labels[i]));
        b->setCheckable(true);
        b->setFont(appFont(Theme::TextStyle::callout));
        // The explicit id is the label's index; without it Qt would assign negative ids.
        group->addButton(b, static_cast<int>(i));
        // The group handles only exclusivity, so the layout must place the button.
        row->addWidget(b);
    }
    return group;
}

}  // namespace ferrow::ToolWidgets
