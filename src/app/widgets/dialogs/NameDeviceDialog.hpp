#pragma once
// Which unit recorded a card whose files carry no serial: a known unit
// (picked by its place in the list) or a new one with a number and an
// optional nickname. Return uses the name shown; Escape is "Not now".

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include "app/views/dialogs/NameDeviceState.hpp"
#include "app/widgets/dialogs/QuestionHome.hpp"
#include "app/widgets/dialogs/QuestionView.hpp"

namespace ferrow {

class NameDeviceDialog : public QuestionViewOf<question::NameDevice> {
public:
    NameDeviceDialog(std::shared_ptr<DialogRequest> request, const NameDeviceRequest& info, QWidget* parent = nullptr);

    [[nodiscard]] const NameDeviceState& state() const { return state_; }

    QComboBox* picker = nullptr;
    QWidget* newUnitRows;
    QLabel* unitLabel;
    QSpinBox* unitBox;
    QLineEdit* nicknameField;
    QLabel* preview;
    QLabel* fleetID;
    QPushButton* neverButton;
    QPushButton* notNowButton;
    QPushButton* useButton;

private:
    void showState();

    NameDeviceState state_;
};

QuestionView* makeQuestionView(const QuestionHome& home, std::shared_ptr<DialogRequest> request,
                               const question::NameDevice& q);

}  // namespace ferrow
