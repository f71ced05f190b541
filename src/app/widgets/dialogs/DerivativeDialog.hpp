#pragma once
// A clip that looks exported from a phone or tablet: delete it from the card
// and leave it out of the upload, or catalog it normally (Return).

#include "app/widgets/dialogs/QuestionHome.hpp"
#include "app/widgets/dialogs/QuestionView.hpp"

namespace ferrow {

class DerivativeDialog : public QuestionViewOf<question::Derivative> {
public:
    DerivativeDialog(std::shared_ptr<DialogRequest> request, const std::string& card,
                     const DerivativeCandidate& candidate, QWidget* parent = nullptr);

    QPushButton* deleteButton;
    QPushButton* catalogButton;
};

QuestionView* makeQuestionView(const QuestionHome& home, std::shared_ptr<DialogRequest> request,
                               const question::Derivative& q);

}  // namespace ferrow
