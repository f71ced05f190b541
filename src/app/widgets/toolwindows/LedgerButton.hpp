#pragma once
// The small notes button of a card faceplate: "📒", with a red dot when the
// card has a note or a flag. A click opens a popover where the pilot writes a
// note and ticks two problem flags; every change is written at once, and
// closing the popover writes once more and reloads the list.

#include <QFrame>
#include <QPointer>
#include <QToolButton>

#include <chrono>
#include <functional>

#include "cards/health/CardRecord.hpp"

class QCheckBox;
class QPlainTextEdit;
class QLabel;

namespace ferrow {

class CardHealthModel;

class CardNotesPopover : public QFrame {
    Q_OBJECT
public:
    CardNotesPopover(CardHealthModel& model, const CardRecord& card, QWidget* parent);

    QCheckBox* stopped() const { return stopped_; }
    QCheckBox* halted() const { return halted_; }
    QPlainTextEdit* text() const { return text_; }
    // Writes the note, the flags and now as the note's time; a failed write
    // is shown in place of the caption until a write succeeds.
    void save();
    QLabel* caption() const { return caption_; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    CardHealthModel& model_;
    std::int64_t cardID_;
    QCheckBox* stopped_;
    QCheckBox* halted_;
    QPlainTextEdit* text_;
    QLabel* caption_ = nullptr;
};

class LedgerButton : public QToolButton {
    Q_OBJECT
public:
    LedgerButton(CardHealthModel& model, const CardRecord& card, QWidget* parent = nullptr);

    // The tile was rebuilt from a newer record; an open popover stays.
    void setCard(const CardRecord& card);
    const CardRecord& card() const { return card_; }
    // Opens the popover with the stored values; `popup` false keeps it a
    // plain child window (for pictures and tests without a pointer grab).
    CardNotesPopover* openNotes(bool popup = true);
    CardNotesPopover* popover() const { return popover_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CardHealthModel& model_;
    CardRecord card_;
    QPointer<CardNotesPopover> popover_;
};

}  // namespace ferrow
