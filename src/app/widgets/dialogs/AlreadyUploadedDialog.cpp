/*
 * Builds a yes/no question about a card whose folders are uploaded already, and hands the choice
 * to the base class through answer(). The factory at the end makes the dialog from the question's
 * card and count, with the host as its parent.
 */
#include "app/widgets/dialogs/AlreadyUploadedDialog.hpp"

#include "app/views/dialogs/YesNoQuestions.hpp"
#include "app/widgets/dialogs/QuestionStyle.hpp"

namespace ferrow {

using namespace QuestionStyle;

AlreadyUploadedDialog::AlreadyUploadedDialog(std::shared_ptr<DialogRequest> request, const std::string& card,
                                             int count, QWidget* parent)
    : QuestionViewOf(std::move(request), parent) {
    setObjectName("alreadyUploaded");
    stack_->addWidget(heading(YesNoQuestions::uploadedHeading, this));
    stack_->addWidget(body(YesNoQuestions::uploadedMessage(card, count), this));
    noButton = button(YesNoQuestions::uploadedNo, ButtonStyle::plain, this);
    noButton->setObjectName("no");
    // The red, prominent button is the deleting one; its answer is true.
    yesButton = button(YesNoQuestions::uploadedYes, ButtonStyle::prominent, this, Theme::system::red);
    yesButton->setObjectName("yes");
    stack_->addLayout(trailingRow({noButton, yesButton}));
    // Escape is tied to the button that answers false, which must exist by now.
    escapeButton_ = noButton;
    connect(noButton, &QPushButton::clicked, this, [this] { answer(false); });
    connect(yesButton, &QPushButton::clicked, this, [this] { answer(true); });
}

QuestionView* makeQuestionView(const QuestionHome& home, std::shared_ptr<DialogRequest> request,
                               const question::AlreadyUploaded& q) {
    return new AlreadyUploadedDialog(std::move(request), q.card, q.count, home.host);
}

}  // namespace ferrow
