#pragma once
// Every folder of the card is uploaded and verified already: delete them and
// eject, or leave the card mounted. Escape leaves it; Return chooses nothing,
// so no key ever deletes.

#include "app/dialogs/widgets/QuestionView.hpp"

namespace ferrow {

class AlreadyUploadedDialog : public QuestionView {
public:
    AlreadyUploadedDialog(std::shared_ptr<DialogRequest> request, const std::string& card, int count,
                          QWidget* parent = nullptr);

    QPushButton* noButton;
    QPushButton* yesButton;
};

}  // namespace ferrow
