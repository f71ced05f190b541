#pragma once
// A large card is about to be copied: confirm or change the application's
// cache drive. "Continue ▶" applies the choice, then answers; no key is bound.

#include <QComboBox>
#include <QLabel>

#include "app/views/dialogs/StagingQuestions.hpp"
#include "app/widgets/dialogs/QuestionHome.hpp"
#include "app/widgets/dialogs/QuestionView.hpp"

namespace ferrow {

class AppModel;

class LargeCardDialog : public QuestionViewOf<question::LargeCard> {
public:
    LargeCardDialog(AppModel& model, std::shared_ptr<DialogRequest> request, const question::LargeCard& question,
                    QWidget* parent = nullptr);

    [[nodiscard]] const LargeCardState& state() const { return state_; }

    QLabel* message;
    QComboBox* picker;
    QPushButton* continueButton;

private:
    AppModel& model_;
    LargeCardState state_;
};

QuestionView* makeQuestionView(const QuestionHome& home, std::shared_ptr<DialogRequest> request,
                               const question::LargeCard& q);

}  // namespace ferrow
