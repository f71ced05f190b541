#pragma once
// The card is read through the drone's slow link: continue through it, or
// eject and use a card reader (Return). No cancel key.

#include "app/views/dialogs/SlowLinkState.hpp"
#include "app/widgets/dialogs/QuestionHome.hpp"
#include "app/widgets/dialogs/QuestionView.hpp"

namespace ferrow {

class SlowLinkDialog : public QuestionViewOf<question::SlowLink> {
public:
    SlowLinkDialog(std::shared_ptr<DialogRequest> request, const SlowLinkRequest& info, QWidget* parent = nullptr);

    QWidget* comparison;
    QPushButton* continueButton;
    QPushButton* readerButton;
    QPushButton* neverButton;
};

QuestionView* makeQuestionView(const QuestionHome& home, std::shared_ptr<DialogRequest> request,
                               const question::SlowLink& q);

}  // namespace ferrow
