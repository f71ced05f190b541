/*
 * Asks whether to go on reading a card through a slow link and can show the two expected times
 * side by side. A SlowLinkState made from the request supplies the wording and decides whether the
 * comparison appears. The constructor stacks the widgets from top to bottom, then connects the
 * three buttons, which each pass a different value to answer(). The factory at the end is the
 * overload picked by the question's type.
 */
#include "app/widgets/dialogs/SlowLinkDialog.hpp"

#include "app/widgets/dialogs/QuestionStyle.hpp"

namespace ferrow {

using namespace QuestionStyle;

namespace {

// Wraps both labels in one widget, so the row can place a column as a unit and hiding the
// comparison hides them with it.
QWidget* timeColumn(const std::string& label, const std::string& time, const ThemeColor& colour, QWidget* parent) {
    auto* column = new QWidget(parent);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    stack->addWidget(caption(label, column));
    stack->addWidget(text(time, Theme::TextStyle::headline, colour, column, true));
    return column;
}

}  // namespace

SlowLinkDialog::SlowLinkDialog(std::shared_ptr<DialogRequest> request, const SlowLinkRequest& info, QWidget* parent)
    : QuestionViewOf(std::move(request), parent) {
    setObjectName("slowLink");
    // Used during construction and then dropped, so the texts are fixed once the dialog is built.
    const SlowLinkState state{info};
    stack_->addWidget(heading(SlowLinkState::heading, this));
    stack_->addWidget(body(state.message(), this));

    comparison = new QWidget(this);
    comparison->setObjectName("comparison");
    auto* columns = new QHBoxLayout(comparison);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(18);
    columns->addWidget(timeColumn("Through the drone", info.droneTime, Theme::kodak, comparison), 0, Qt::AlignVCenter);
    columns->addWidget(timeColumn("In a card reader", info.readerTime, Theme::system::green, comparison), 0,
                       Qt::AlignVCenter);
    columns->addStretch(1);
    // The columns are built even when they stay hidden, so `comparison` can be used by callers in
    // both cases.
    comparison->setVisible(state.showsComparison());
    stack_->addWidget(comparison);
    stack_->addWidget(caption(state.note(), this));

    continueButton = button(SlowLinkState::continueOnce, ButtonStyle::plain, this);
    continueButton->setObjectName("continue");
    readerButton = button(SlowLinkState::useReader, ButtonStyle::prominent, this);
    readerButton->setObjectName("reader");
    stack_->addLayout(trailingRow({continueButton, readerButton}));
    neverButton = button(SlowLinkState::continueNever, ButtonStyle::link, this);
    neverButton->setObjectName("never");
    stack_->addWidget(neverButton, 0, Qt::AlignLeft);
    // Return goes to the card reader, the prominent choice. No escape button is named here, since
    // none of the three answers is a cancel.
    returnButton_ = readerButton;

    connect(continueButton, &QPushButton::clicked, this, [this] { answer(SlowLinkAnswer::continueOnce); });
    connect(readerButton, &QPushButton::clicked, this, [this] { answer(SlowLinkAnswer::useReader); });
    connect(neverButton, &QPushButton::clicked, this, [this] { answer(SlowLinkAnswer::continueNever); });
}

QuestionView* makeQuestionView(const QuestionHome& home, std::shared_ptr<DialogRequest> request,
                               const question::SlowLink& q) {
    return new SlowLinkDialog(std::move(request), q.request, home.host);
}

}  // namespace ferrow
