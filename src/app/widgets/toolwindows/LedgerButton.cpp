/*
 * Draws the notes button and runs the popover it opens. The button keeps its own copy of the card
 * record, which setCard() replaces and which fills each new popover. The popover keeps only the
 * card's id and its widgets: every edit sends their whole content to the model through save(), and
 * hiding it saves again and reloads the model.
 */
#include "app/widgets/toolwindows/LedgerButton.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"
#include "app/models/CardHealthModel.hpp"
#include "app/views/toolwindows/CardHealthView.hpp"
#include "cards/health/CardHealthDB.hpp"
#include "foundation/Clock.hpp"

namespace ferrow {

namespace {
// Shared by the constructor and save(), which puts it back once a write succeeds after a failure.
const char* const notesCaptionText =
    "Write any problems you have had with this card. Flags and notes also turn the card’s health dot yellow or red.";
}  // namespace

CardNotesPopover::CardNotesPopover(CardHealthModel& model, const CardRecord& card, QWidget* parent)
    : QFrame(parent), model_(model), cardID_(card.id) {
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);
    auto* title = new QLabel(QString::fromStdString(CardHealthView::notesTitle(card)), this);
    title->setFont(appFont(Theme::TextStyle::headline));
    column->addWidget(title);
    stopped_ = new QCheckBox("Card stopped recording prematurely", this);
    stopped_->setChecked(card.flagStopped);
    halted_ = new QCheckBox("Hyper-lapse sequence halted too soon", this);
    halted_->setChecked(card.flagHyperlapse);
    column->addWidget(stopped_);
    column->addWidget(halted_);
    text_ = new QPlainTextEdit(this);
    text_->setPlainText(QString::fromStdString(card.noteText));
    text_->setFont(appFont(Theme::TextStyle::body));
    text_->setFixedSize(300, 120);
    text_->setStyleSheet(QString("QPlainTextEdit { border: 1px solid %1; border-radius: 4px; }")
                             .arg(toQColor(Theme::system::gray.withOpacity(0.4)).name(QColor::HexArgb)));
    column->addWidget(text_);
    auto* caption = caption_ = new QLabel(QString::fromUtf8(notesCaptionText), this);
    caption->setWordWrap(true);
    caption->setFixedWidth(300);
    caption->setFont(appFont(Theme::TextStyle::caption));
    QPalette palette = caption->palette();
    palette.setColor(QPalette::WindowText, toQColor(Theme::system::secondaryText));
    caption->setPalette(palette);
    column->addWidget(caption);
    // Connected only after the boxes and the text were filled from the record; earlier, filling
    // them would already trigger save().
    connect(stopped_, &QCheckBox::toggled, this, [this] { save(); });
    connect(halted_, &QCheckBox::toggled, this, [this] { save(); });
    connect(text_, &QPlainTextEdit::textChanged, this, [this] { save(); });
}

// Reads all three widgets each time, so whichever one changed, note and flags are written together
// and none is overwritten with an old value.
void CardNotesPopover::save() {
    const Result<void> saved = model_.setNote(cardID_, text_->toPlainText().toStdString(), stopped_->isChecked(),
                                                   halted_->isChecked(), Clock::system().utcISOZ());
    const bool failed = !saved;
    caption_->setText(failed ? QString::fromStdString("Not saved — " + saved.error().message)
                             : QString::fromUtf8(notesCaptionText));
    QPalette palette = caption_->palette();
    palette.setColor(QPalette::WindowText, toQColor(failed ? Theme::system::red : Theme::system::secondaryText));
    caption_->setPalette(palette);
}

// Runs however the popover gets hidden. It saves even when nothing was edited, passing the current
// time as the note's time, and the write comes before the reload so that the reload follows the
// last change.
void CardNotesPopover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    save();
    model_.reload();
}

LedgerButton::LedgerButton(CardHealthModel& model, const CardRecord& card, QWidget* parent)
    : QToolButton(parent), model_(model) {
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setCard(card);
    connect(this, &QToolButton::clicked, this, [this] { openNotes(); });
}

// The tooltip and the red dot both depend on the record, so the tooltip is set again and a repaint
// is requested.
void LedgerButton::setCard(const CardRecord& card) {
    card_ = card;
    setToolTip(QString::fromStdString(CardHealthView::ledgerTooltip(card_)));
    update();
}

// The pointer turns null by itself when a popover is deleted, so a non-null one still exists and
// is discarded before the new one replaces it. The new popover takes its values from the button's
// current record.
CardNotesPopover* LedgerButton::openNotes(bool popup) {
    if (popover_) popover_->deleteLater();
    popover_ = new CardNotesPopover(model_, card_, this);
    // Changing the window flags hides a widget, so this has to come before show(). With Qt::Popup
    // a click outside closes the popover, and the attribute below then deletes it.
    popover_->setWindowFlags(popup ? Qt::Popup : Qt::Tool | Qt::FramelessWindowHint);
    popover_->setAttribute(Qt::WA_DeleteOnClose);
    popover_->adjustSize();
    // The arrow side: the popover opens at the button's trailing edge.
    popover_->move(mapToGlobal(QPoint(width(), 0)));
    popover_->show();
    return popover_;
}

void LedgerButton::paintEvent(QPaintEvent*) {
    // A small ledger drawn in code: a brown cover with a spine and a page
    // edge, and the red dot over its top-right corner when there are notes.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // All parts scale with this side. A button of 24 by 22 gives min(20, 20) = 20, so the cover is
    // 16 wide and 20 high with its top left corner at (1, 2).
    const double side = std::min(width() - 4, height() - 2);
    const QRectF book(1, (height() - side) / 2.0 + 1, side * 0.8, side);
    p.setPen(Qt::NoPen);
    p.setBrush(toQColor(Theme::system::white.withOpacity(0.9)));
    // Drawn before the cover and shifted right by 8% of the side, so only a thin strip shows past
    // the cover: 1.6 pixels at a side of 20.
    p.drawRoundedRect(book.adjusted(side * 0.08, side * 0.04, side * 0.08, 0), 1.5, 1.5);
    p.setBrush(toQColor(Theme::system::orange.blended(Theme::system::black, 0.35)));
    p.drawRoundedRect(book, 1.5, 1.5);
    p.setBrush(toQColor(Theme::system::black.withOpacity(0.3)));
    // At least one pixel wide, so the spine doesn't fade away on a small button.
    p.drawRect(QRectF(book.left() + side * 0.12, book.top(), std::max(1.0, side * 0.08), book.height()));
    p.setBrush(toQColor(Theme::system::white.withOpacity(0.85)));
    p.drawRect(QRectF(book.left() + side * 0.32, book.top() + side * 0.25, side * 0.36, std::max(1.0, side * 0.12)));
    if (CardHealthView::hasNotes(card_)) {
        p.setBrush(toQColor(Theme::system::red));
        // Six pixels across and 2 past the cover's right edge: with that edge at 17 the dot runs
        // from 13 to 19.
        p.drawEllipse(QRectF(book.right() - 6 + 2, book.top() - 1, 6, 6));
    }
}

}  // namespace ferrow
