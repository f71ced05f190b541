#pragma once
// Naming a card: type, size, device code and card number (or a known card's
// name reused), the name shown live with its problems. Return renames only a
// valid name; Escape skips this time.

#include <QComboBox>
#include <QLabel>
#include <QSpinBox>

#include "app/views/dialogs/NameCardState.hpp"
#include "app/widgets/dialogs/QuestionHome.hpp"
#include "app/widgets/dialogs/QuestionView.hpp"

namespace ferrow {

class NameCardDialog : public QuestionViewOf<question::NameCard> {
public:
    NameCardDialog(std::shared_ptr<DialogRequest> request, const NameCardRequest& info, QWidget* parent = nullptr);

    [[nodiscard]] const NameCardState& state() const { return state_; }

    QComboBox* kindBox;
    QComboBox* sizeBox;
    QComboBox* codeBox;
    QSpinBox* unitBox;
    QLabel* unitLabel;
    QComboBox* existingBox = nullptr;
    QLabel* onboardNote;
    QLabel* nameLabel;
    QLabel* counter;
    QLabel* problems;
    QPushButton* neverButton;
    QPushButton* skipButton;
    QPushButton* renameButton;

private:
    void showState();

    NameCardState state_;
    bool showing_ = false;
};

QuestionView* makeQuestionView(const QuestionHome& home, std::shared_ptr<DialogRequest> request,
                               const question::NameCard& q);

}  // namespace ferrow
