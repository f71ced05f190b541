#pragma once
// Not enough room on the usual cache drive: stage on a less robust place
// (a candidate or any folder), or cancel the offload (Escape).

#include <QComboBox>

#include "app/views/dialogs/StagingQuestions.hpp"
#include "app/widgets/dialogs/FolderPick.hpp"
#include "app/widgets/dialogs/QuestionHome.hpp"
#include "app/widgets/dialogs/QuestionView.hpp"

namespace ferrow {

class StagingShortageDialog : public QuestionViewOf<question::StagingShortage> {
public:
    StagingShortageDialog(std::shared_ptr<DialogRequest> request, const question::StagingShortage& question,
                          FolderPick chooser, QWidget* parent = nullptr);

    [[nodiscard]] const StagingShortageState& state() const { return state_; }

    QComboBox* picker;
    QWidget* pickerRow;
    QPushButton* chooseButton;
    QPushButton* cancelButton;
    QPushButton* useButton;

private:
    void showRows();

    StagingShortageState state_;
    FolderPick chooser_;
};

QuestionView* makeQuestionView(const QuestionHome& home, std::shared_ptr<DialogRequest> request,
                               const question::StagingShortage& q);

}  // namespace ferrow
