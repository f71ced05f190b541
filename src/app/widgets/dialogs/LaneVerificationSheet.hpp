#pragma once
// The lane verification sheet: the fleet units with the lane each one's
// files go to, for the pilot to confirm or change.

#include <QWidget>

#include "app/models/FirstRunDialog.hpp"
#include "app/views/dialogs/LaneVerifyState.hpp"

class QCheckBox;
class QVBoxLayout;

namespace ferrow {

class AppModel;

class LaneVerificationSheet : public QWidget {
    Q_OBJECT
public:
    LaneVerificationSheet(AppModel& model, const FirstRunDialog& dialog, QWidget* parent = nullptr);

    const LaneVerifyState& state() const { return state_; }

private:
    void reload();
    void finish(bool keep);

    AppModel& model_;
    LaneVerifyState state_;
    QVBoxLayout* rows_ = nullptr;
    QCheckBox* showAll_ = nullptr;
};

}  // namespace ferrow
