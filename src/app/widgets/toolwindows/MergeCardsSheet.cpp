/*
 * Lists the cards that can be merged into one card and carries the merge out. Each checkbox adds
 * its card's id to a shared set or removes it, and the merge button takes its title and enabled
 * state from that set. A successful merge and cancel() both close the dialog first and then pass a
 * card id to the callback; a failed merge leaves the dialog open.
 */
#include "app/widgets/toolwindows/MergeCardsSheet.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"
#include "app/models/CardHealthModel.hpp"
#include "app/views/toolwindows/CardHealthView.hpp"
#include "app/widgets/toolwindows/ToolWidgets.hpp"
#include "cards/health/CardHealthDB.hpp"

namespace ferrow {

namespace {

// A width of 0 leaves the label at its natural size; the fixed widths make the columns of separate
// rows line up.
QLabel* label(const QString& text, QWidget* parent, const ThemeColor& colour, Theme::TextStyle style, int width = 0) {
    QLabel* l = ToolWidgets::label(text, parent, style, colour);
    if (width > 0) l->setFixedWidth(width);
    return l;
}

}  // namespace

// The candidates are read once, here, so the rows don't follow later changes in the model while
// the sheet is open.
MergeCardsSheet::MergeCardsSheet(CardHealthModel& model, const CardRecord& card,
                                 std::function<void(std::int64_t)> finished, QWidget* parent)
    : QDialog(parent), model_(model), card_(card), finished_(std::move(finished)) {
    setWindowTitle("Merge duplicates");
    setFixedWidth(560);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    auto* title = new QLabel(QString::fromStdString(CardHealthView::mergeTitle(card_)), this);
    title->setFont(appFont(Theme::TextStyle::title3, true));
    column->addWidget(title);
    auto* explanation = label(CardHealthView::mergeExplanation, this, Theme::system::secondaryText,
                              Theme::TextStyle::caption);
    explanation->setWordWrap(true);
    column->addWidget(explanation);

    const std::vector<CardRecord> candidates = model_.mergeCandidates(card_.id);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the inner list follow the width of the scroll area instead of keeping its own size.
    scroll->setWidgetResizable(true);
    scroll->setFixedHeight(CardHealthView::mergeListHeight(candidates.size()));
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    for (const CardRecord& other : candidates) {
        const CardHealthView::Candidate c = CardHealthView::candidate(other);
        auto* row = new QWidget(list);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(0);
        auto* box = new QCheckBox(row);
        line->addWidget(box);
        line->addWidget(label(QString::fromStdString(c.name), row, Theme::system::primaryText,
                              Theme::TextStyle::body, 150));
        line->addWidget(label(QString::fromStdString(c.size), row, Theme::system::secondaryText,
                              Theme::TextStyle::body, 70));
        line->addWidget(label(QString::fromStdString(c.sessions), row, Theme::system::secondaryText,
                              Theme::TextStyle::body, 90));
        line->addWidget(label(QString::fromStdString(c.source), row,
                              c.verified ? Theme::system::green : Theme::system::orange, Theme::TextStyle::body));
        line->addStretch(1);
        rows->addWidget(row);
        // Copied out because the handler runs long after the loop, when the candidates vector and
        // its records are gone.
        const std::int64_t id = other.id;
        connect(box, &QCheckBox::toggled, this, [this, id](bool on) {
            if (on) {
                picked_.insert(id);
            } else {
                picked_.erase(id);
            }
            updateButton();
        });
        // Kept in the order of the rows, which boxes() passes on.
        boxes_.emplace_back(id, box);
    }
    // Takes up spare height below the last row, so a short list stays at the top instead of
    // spreading out.
    rows->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll);

    // Stays hidden until merge() has a refusal to show.
    message_ = label("", this, Theme::system::orange, Theme::TextStyle::caption);
    message_->setWordWrap(true);
    message_->hide();
    column->addWidget(message_);

    auto* buttons = new QHBoxLayout();
    auto* cancelButton = new QPushButton("Cancel", this);
    merge_ = new QPushButton(this);
    merge_->setDefault(true);
    buttons->addWidget(cancelButton);
    buttons->addStretch(1);
    buttons->addWidget(merge_);
    column->addLayout(buttons);
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    connect(merge_, &QPushButton::clicked, this, [this] { merge(); });
    // Needs merge_ to exist; with nothing ticked yet the button starts out disabled.
    updateButton();
}

std::vector<QCheckBox*> MergeCardsSheet::boxes() const {
    std::vector<QCheckBox*> out;
    for (const auto& [id, box] : boxes_) out.push_back(box);
    return out;
}

// Has to run after every change to picked_, or the title would show a stale number of cards.
void MergeCardsSheet::updateButton() {
    merge_->setText(QString::fromStdString(CardHealthView::mergeButton(picked_.size())));
    merge_->setEnabled(!picked_.empty());
}

// The check for an empty set matters although the button is disabled then, because the method is
// public and can be called directly.
void MergeCardsSheet::merge() {
    if (picked_.empty()) return;
    const Result<std::int64_t> survivor =
        model_.mergeCards(std::vector<std::int64_t>(picked_.begin(), picked_.end()), card_.id);
    // Returns before accept(), so the sheet stays open, picked_ is unchanged and the user can
    // alter the ticks and try again.
    if (!survivor) {
        message_->setText(QString::fromStdString(survivor.error().message));
        message_->show();
        return;
    }
    accept();
    // Passes on the id the model returned rather than assuming it is this card's own. The callback
    // may be empty, so it is tested before the call.
    if (finished_) finished_(*survivor);
}

// Nothing was merged, so the callback gets the id of the card the sheet was opened for.
void MergeCardsSheet::cancel() {
    reject();
    if (finished_) finished_(card_.id);
}

}  // namespace ferrow
