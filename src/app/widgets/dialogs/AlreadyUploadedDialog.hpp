#pragma once
// Every folder of the card is uploaded and verified already: delete them and
// eject, or leave the card mounted. Escape leaves it; Return chooses nothing,
// so no key ever deletes.

#include "app/widgets/dialogs/QuestionHome.hpp"
#include "app/widgets/dialogs/QuestionView.hpp"

namespace ferrow {

class AlreadyUploadedDialog : public QuestionViewOf<question::AlreadyUploaded> {
public:
    AlreadyUploadedDialog(std::shared_ptr<DialogRequest> request, const std::string& card, int count,
                          QWidget* parent = nullptr);

    QPushButton* noButton;
    QPushButton* yesButton;
};

QuestionView* makeQuestionView(const QuestionHome& home, std::shared_ptr<DialogRequest> request,
                               const question::AlreadyUploaded& q);

}  // namespace ferrow
