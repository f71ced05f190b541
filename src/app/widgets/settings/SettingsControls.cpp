/*
 * Builds the controls and rows that make up a settings form. A section stacks rows in one box and
 * puts the dividers between them; the switch rows tie a drawn switch to a row object that holds
 * the value. A click goes from the switch to the row object's flip(), and the switch is then set
 * from what that object holds. Code that sets a state uses setChecked(), which does not emit
 * clicked, so showing a value never writes it back.
 */
#include "app/widgets/settings/SettingsControls.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"

namespace ferrow {

namespace {

constexpr int kCaptionIndent = 20;

QLabel* makeTitle(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(appFont(Theme::TextStyle::body));
    label->setWordWrap(true);
    return label;
}

// The alpha is kept in the name (#AARRGGBB), so a translucent theme colour stays translucent
// inside a style sheet.
QString colourName(const ThemeColor& c) { return toQColor(c).name(QColor::HexArgb); }

}  // namespace

// ---- switch ----------------------------------------------------------------------

SwitchButton::SwitchButton(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // The size is fixed to the hint, 32 by 18, so a layout can't stretch the track; the painting
    // takes its measures from rect().
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::TabFocus);
}

void SwitchButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = track.height() / 2;
    QColor fill = isChecked() ? toQColor(Theme::sky) : toQColor(Theme::system::separator);
    // Scales the colour's own alpha instead of setting one, so a fill that is already translucent
    // becomes fainter still when disabled.
    if (!isEnabled()) fill.setAlphaF(fill.alphaF() * 0.5f);
    p.setPen(isChecked() ? Qt::NoPen : QPen(toQColor(Theme::system::separator), 1));
    p.setBrush(fill);
    p.drawRoundedRect(track, radius, radius);
    const double knob = track.height() - 2;
    // Leaves 1 point between knob and track at either end. At 32 by 18 the track runs from 0.5 to
    // 31.5 and the knob is 15 wide, so x is 1.5 when off and 15.5 when on.
    const double x = isChecked() ? track.right() - 1 - knob : track.left() + 1;
    p.setPen(QPen(toQColor(Theme::system::separator), 0.5));
    p.setBrush(toQColor(Theme::system::white));
    p.drawEllipse(QRectF(x, track.top() + 1, knob, knob));
}

// ---- segments ----------------------------------------------------------------------

SegmentedControl::SegmentedControl(const std::vector<QString>& titles, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const QString sky = colourName(Theme::sky);
    const QString line = colourName(Theme::system::gray);
    const QString base = colourName(Theme::system::controlBackground);
    const QString white = colourName(Theme::system::white);
    for (std::size_t i = 0; i < titles.size(); ++i) {
        auto* b = new QPushButton(titles[i], this);
        b->setCheckable(true);
        // Qt's own exclusivity would not let the last checked button be unchecked, and
        // setSelected() must be able to leave no segment chosen.
        b->setAutoExclusive(false);
        b->setFont(appFont(Theme::TextStyle::callout));
        b->setMinimumHeight(22);
        const bool first = i == 0, last = i + 1 == titles.size();
        // Each segment but the last drops its right border, so that two neighbours share one line
        // instead of showing a double one. The outer corners are rounded on the first and last; a
        // lone segment is both and gets all four.
        b->setStyleSheet(QString("QPushButton { background: %1; border: 1px solid %2; padding: 2px 10px; %3 %4 }"
                                 "QPushButton:checked { background: %5; color: %6; border-color: %5; }")
                             .arg(base, line,
                                  first ? "border-top-left-radius: 5px; border-bottom-left-radius: 5px;" : "",
                                  last ? "border-top-right-radius: 5px; border-bottom-right-radius: 5px;"
                                       : "border-right: none;",
                                  sky, white));
        const int index = static_cast<int>(i);
        connect(b, &QPushButton::clicked, this, [this, index] {
            // Qt has already toggled the clicked button by now, so a second click on the chosen
            // segment would leave it unchecked; this checks it again and unchecks the others. It
            // runs before the signal, so a receiver that asks selected() gets the new index.
            setSelected(index);
            emit segmentClicked(index);
        });
        layout->addWidget(b);
        buttons_.push_back(b);
    }
}

void SegmentedControl::setSelected(std::optional<int> index) {
    selected_ = index;
    // Without an index, or with one that matches no button, every segment ends up unchecked.
    for (int i = 0; i < static_cast<int>(buttons_.size()); ++i) buttons_[i]->setChecked(index && *index == i);
}

// ---- labels ----------------------------------------------------------------------

void setTint(QLabel* label, const ThemeColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, toQColor(colour));
    label->setPalette(palette);
}

QLabel* makeCaption(const QString& text, QWidget* parent, bool orange) {
    auto* label = new QLabel(text, parent);
    label->setFont(appFont(Theme::TextStyle::caption));
    label->setWordWrap(true);
    // The vertical policy makes the size hint a floor, so a layout short of room does not squeeze
    // the caption below it.
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setTint(label, orange ? Theme::system::orange : Theme::system::secondaryText);
    return label;
}

QPushButton* makeLink(const QString& title, QWidget* parent) {
    auto* link = new QPushButton(title, parent);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setFont(appFont(Theme::TextStyle::body));
    link->setStyleSheet(QString("QPushButton { color: %1; border: none; padding: 0; text-align: left; }")
                            .arg(colourName(Theme::sky)));
    return link;
}

// ---- sections ----------------------------------------------------------------------

FormSection::FormSection(const QString& header, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // With an empty header no label is made, so the box starts at the top without a gap.
    if (!header.isEmpty()) {
        auto* title = new QLabel(header, this);
        title->setFont(appFont(Theme::TextStyle::subheadline, true));
        setTint(title, Theme::system::secondaryText);
        title->setContentsMargins(10, 0, 0, 0);
        layout->addWidget(title);
    }
    box_ = new QFrame(this);
    // The name lets the style sheet match this one frame. A plain QFrame rule would also reach the
    // frames inside it, labels included, and give each a border.
    box_->setObjectName("formBox");
    box_->setStyleSheet(QString("QFrame#formBox { background: %1; border: 1px solid %2; border-radius: 6px; }")
                            .arg(colourName(Theme::system::controlBackground), colourName(Theme::system::separator)));
    rows_ = new QVBoxLayout(box_);
    rows_->setContentsMargins(10, 4, 10, 4);
    rows_->setSpacing(0);
    layout->addWidget(box_);
}

void FormSection::addRow(QWidget* row) {
    // Each row but the first gets its divider directly before it in the layout, so three rows take
    // the indexes 0, 2 and 4. SettingsWindow::apply360() relies on this to hide a divider together
    // with its row.
    if (rows_->count() > 0) {
        auto* divider = new QFrame(box_);
        divider->setFixedHeight(1);
        divider->setStyleSheet(QString("background: %1; border: none;").arg(colourName(Theme::system::separator)));
        rows_->addWidget(divider);
    }
    // The box takes over the row here, which is why callers may build rows without a parent.
    row->setParent(box_);
    row->setContentsMargins(0, 6, 0, 6);
    rows_->addWidget(row);
}

// Wraps the label and the value in a new widget and adds that as the row. The value becomes a
// child of the wrapper, not of the box, so hiding the value alone leaves the label and the divider
// in place; the returned wrapper is the whole row.
QWidget* FormSection::addLabelled(const QString& label, QWidget* value) {
    auto* row = new QWidget(box_);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel* title = makeTitle(label, row);
    title->setWordWrap(false);
    layout->addWidget(title);
    layout->addStretch(1);
    value->setParent(row);
    layout->addWidget(value);
    addRow(row);
    return row;
}

// ---- switch rows ----------------------------------------------------------------------

namespace {

// Title on the left, the switch on the right; the caption 2 points below,
// indented 20 points.
QLabel* buildSwitchRow(QWidget* row, const QString& title, SwitchButton* button, const QString& caption) {
    // The title takes the spare width and so pushes the switch to the right edge; the switch is
    // aligned to the top so that it stays beside the first line of a title that wraps. The caption
    // label is returned because one caller hides it when empty and the other keeps changing its
    // text.
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* line = new QHBoxLayout();
    line->addWidget(makeTitle(title, row), 1);
    line->addWidget(button, 0, Qt::AlignTop);
    column->addLayout(line);
    QLabel* label = makeCaption(caption, row);
    label->setContentsMargins(kCaptionIndent, 0, 0, 0);
    column->addWidget(label);
    return label;
}

}  // namespace

// The parameter is moved into row_ first, so the body must read row_ and not row, which no longer
// holds the titles.
PrefToggleRow::PrefToggleRow(PrefToggle row, QWidget* parent) : QWidget(parent), row_(std::move(row)) {
    button_ = new SwitchButton(this);
    button_->setObjectName(QString::fromStdString("switch:" + row_.title));
    QLabel* caption = buildSwitchRow(this, QString::fromStdString(row_.title), button_, QString::fromStdString(row_.detail));
    caption->setVisible(!row_.detail.empty());
    // Only the pilot's click writes: setChecked() from the model emits no click.
    connect(button_, &QAbstractButton::clicked, this, [this](bool on) {
        row_.flip(on);
        // Shows the value the row object holds after the flip, which need not be the one the click
        // asked for.
        button_->setChecked(row_.on);
    });
}

void PrefToggleRow::appear() {
    row_.appear();
    button_->setChecked(row_.on);
}

void PrefToggleRow::display(bool on) {
    // Sets the held value directly instead of through flip(), and keeps it equal to what the
    // switch shows.
    row_.on = on;
    button_->setChecked(on);
}

ActionToggleRow::ActionToggleRow(ActionToggle row, QWidget* parent) : QWidget(parent), row_(std::move(row)) {
    button_ = new SwitchButton(this);
    button_->setObjectName(QString::fromStdString("switch:" + row_.title));
    // The caption starts empty and is filled by the apply() at the end, since its text depends on
    // the row's state.
    caption_ = buildSwitchRow(this, QString::fromStdString(row_.title), button_, QString());
    connect(button_, &QAbstractButton::clicked, this, [this](bool on) {
        row_.flip(on);
        apply();
    });
    apply();
}

void ActionToggleRow::observe(int settingsGeneration, bool sheetShown) {
    const bool was = row_.on;
    row_.observe(settingsGeneration, sheetShown);
    // Redraws when the observation changed the switch. The test for an empty caption gives a row
    // that has no text yet another chance to get one.
    if (was != row_.on || caption_->text().isEmpty()) apply();
}

// Sets the switch, the caption and its tint together from row_, so the three can't disagree; call
// it after anything that may change row_.
void ActionToggleRow::apply() {
    button_->setChecked(row_.on);
    caption_->setText(QString::fromStdString(row_.caption()));
    setTint(caption_, row_.on ? Theme::sky : Theme::system::secondaryText);
}

// Returns the button beside the row because the click is left to the caller to connect. The row
// and its button belong to the given parent, or to the section that later takes the row in.
ActionRow makeActionRow(const QString& title, const QString& caption, const QString& button, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    column->addWidget(makeTitle(title, row));
    column->addWidget(makeCaption(caption, row));
    line->addLayout(column, 1);
    auto* b = new QPushButton(button, row);
    b->setObjectName(button);
    // A disabled button must read as one (the shared palette gives every
    // button text the primary colour).
    QPalette palette = b->palette();
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, toQColor(Theme::system::tertiaryText));
    b->setPalette(palette);
    line->addWidget(b, 0, Qt::AlignTop);
    return {row, b};
}

}  // namespace ferrow
