/*
 * Asks whether a clip that looks like an export is to be deleted from the card or cataloged, and
 * hands the choice back as one yes or no. The overload of makeQuestionView builds the dialog for
 * this kind of question, the constructor stacks the texts and two buttons, and either click ends
 * in answer().
 */
#include "app/widgets/dialogs/DerivativeDialog.hpp"

#include "app/views/dialogs/YesNoQuestions.hpp"
#include "app/widgets/dialogs/QuestionStyle.hpp"

namespace ferrow {

using namespace QuestionStyle;

DerivativeDialog::DerivativeDialog(std::shared_ptr<DialogRequest> request, const std::string& card,
                                   const DerivativeCandidate& candidate, QWidget* parent)
    : QuestionViewOf(std::move(request), parent) {
    setObjectName("derivative");
    stack_->addWidget(heading(YesNoQuestions::derivativeHeading, this));
    stack_->addWidget(body(YesNoQuestions::derivativeMessage(card, candidate), this));
    stack_->addWidget(caption(YesNoQuestions::derivativeReason(candidate), this));
    deleteButton = button(YesNoQuestions::derivativeDelete, ButtonStyle::plain, this, Theme::system::red);
    deleteButton->setObjectName("delete");
    catalogButton = button(YesNoQuestions::derivativeCatalog, ButtonStyle::prominent, this);
    catalogButton->setObjectName("catalog");
    stack_->addLayout(trailingRow({deleteButton, catalogButton}));
    // The Return key belongs to the choice that deletes nothing, so a hasty key press keeps the
    // clip.
    returnButton_ = catalogButton;
    // True means delete and false means catalog; swapping the two would delete clips the pilot
    // wanted kept.
    connect(deleteButton, &QPushButton::clicked, this, [this] { answer(true); });
    connect(catalogButton, &QPushButton::clicked, this, [this] { answer(false); });
}

QuestionView* makeQuestionView(const QuestionHome& home, std::shared_ptr<DialogRequest> request,
                               const question::Derivative& q) {
    return new DerivativeDialog(std::move(request), q.card, q.candidate, home.host);
}

}  // namespace ferrow
