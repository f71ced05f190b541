#pragma once
// The mission question: title, caption, description, keywords and shoot
// dates to stamp, whether to purge the card after a verified upload, or skip,
// or abort and eject. Its skip button carries the count down to no answer.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "app/views/dialogs/CountdownState.hpp"
#include "app/views/dialogs/MissionState.hpp"
#include "app/widgets/dialogs/QuestionHome.hpp"
#include "app/widgets/dialogs/QuestionView.hpp"

namespace ferrow {

class MissionDialog : public QuestionViewOf<question::Mission> {
public:
    MissionDialog(std::shared_ptr<DialogRequest> request, std::map<std::string, std::string> hint,
                  QWidget* parent = nullptr);

    void tick(TimePoint now, TimePoint deadline) override;
    [[nodiscard]] const MissionState& state() const { return state_; }

    QLineEdit* titleField;
    QLineEdit* captionField;
    QPlainTextEdit* descField;
    QPlainTextEdit* keywordsField;
    QLineEdit* datesField;
    QCheckBox* purgeBox;
    QLabel* warning;
    QPushButton* skipButton;
    QPushButton* abortButton;
    QPushButton* continueButton;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showProposals();

    MissionState state_;
    CountdownState count_;
    bool filling_ = false;
    bool focused_ = false;
};

QuestionView* makeQuestionView(const QuestionHome& home, std::shared_ptr<DialogRequest> request,
                               const question::Mission& q);

}  // namespace ferrow
