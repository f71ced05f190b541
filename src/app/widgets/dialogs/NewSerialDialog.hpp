#pragma once
// A serial the fleet registry does not know: register the device with a
// proposed entry (checked by the registry's rules), or skip. No key is bound.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "app/views/dialogs/NewSerialState.hpp"
#include "app/widgets/dialogs/QuestionHome.hpp"
#include "app/widgets/dialogs/QuestionView.hpp"

namespace ferrow {

class AppModel;

class NewSerialDialog : public QuestionViewOf<question::NewSerial> {
public:
    NewSerialDialog(AppModel& model, std::shared_ptr<DialogRequest> request, const question::NewSerial& question,
                    QWidget* parent = nullptr);

    [[nodiscard]] const NewSerialState& state() const { return state_; }

    QLineEdit* makeField;
    QLineEdit* modelField;
    QLineEdit* descField;
    QComboBox* laneBox;
    QLineEdit* codeField;
    QLineEdit* fleetField;
    QLabel* error;
    QPushButton* skipButton;
    QPushButton* registerButton;

private:
    // A registry view built afresh for each proposal.
    NewSerialState::Registry registry() const;
    void showState();

    AppModel& model_;
    NewSerialState state_;
};

QuestionView* makeQuestionView(const QuestionHome& home, std::shared_ptr<DialogRequest> request,
                               const question::NewSerial& q);

}  // namespace ferrow
