/*
 * Lets the pilot pick the cache drive before a large card is copied. The constructor copies the
 * question's figures and the storage model's current selection into state_ and builds the widgets
 * from them. A choice in the combo box changes state_ alone; the model learns of it at "Continue",
 * just before the answer goes out.
 */
#include "app/widgets/dialogs/LargeCardDialog.hpp"

#include <QFormLayout>

#include "app/widgets/dialogs/QuestionStyle.hpp"
#include "app/owner/AppModel.hpp"
#include "app/models/StorageModel.hpp"

namespace ferrow {

using namespace QuestionStyle;

LargeCardDialog::LargeCardDialog(AppModel& model, std::shared_ptr<DialogRequest> request,
                                 const question::LargeCard& question, QWidget* parent)
    : QuestionViewOf(std::move(request), parent), model_(model) {
    setObjectName("largeCard");
    state_.card = question.card;
    state_.cardGB = question.cardGB;
    state_.freeGB = question.freeGB;
    state_.selection = model_.storage().stagingSelection();

    stack_->addWidget(heading(LargeCardState::heading, this));
    message = text(state_.message(), Theme::TextStyle::body, state_.messageColor(), this);
    message->setObjectName("message");
    stack_->addWidget(message);

    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    picker = new QComboBox(this);
    picker->setObjectName("cacheDrive");
    for (const StagingOption& o : model_.storage().stagingOptions()) picker->addItem(QString::fromStdString(o.label));
    // The option's label is its identity here. A selection that matches no label gives index -1:
    // the box shows nothing chosen, while state_.selection keeps its value.
    picker->setCurrentIndex(picker->findText(QString::fromStdString(state_.selection)));
    form->addRow("Cache drive", picker);
    stack_->addLayout(form);

    continueButton = button("Continue \u25b6", ButtonStyle::prominent, this);
    continueButton->setObjectName("continue");
    stack_->addLayout(trailingRow({continueButton}));

    // activated comes from the pilot's choice alone, so the setCurrentIndex above does not write
    // to state_.
    connect(picker, &QComboBox::activated, this,
            [this](int index) { state_.selection = picker->itemText(index).toStdString(); });
    connect(continueButton, &QPushButton::clicked, this, [this] {
        if (request_->isDone()) return;  // the question is over: nothing is changed any more
        // Stored before the answer, so the chosen drive is already set when the request completes.
        model_.storage().chooseStaging(state_.selection);
        answer(question::LargeCard::Seen{});
    });
}

QuestionView* makeQuestionView(const QuestionHome& home, std::shared_ptr<DialogRequest> request,
                               const question::LargeCard& q) {
    return new LargeCardDialog(home.model, std::move(request), q, home.host);
}

}  // namespace ferrow
