#pragma once
// The "Measure Device Clock" sheet: a clip or photo of the time slate, the
// slate read from it (or typed off it), and the device's clock offset saved.

#include <QWidget>

#include "app/models/FirstRunDialog.hpp"
#include "app/views/dialogs/MeasureClockState.hpp"
#include "app/widgets/dialogs/SheetLook.hpp"
#include "app/base/BackgroundWork.hpp"

class QLineEdit;

namespace ferrow {

class AppModel;

class ClockMeasurementSheet : public QWidget {
    Q_OBJECT
public:
    ClockMeasurementSheet(AppModel& model, const FirstRunDialog& dialog, QWidget* parent = nullptr);

    const MeasureClockState& state() const { return state_; }
    void choose();
    void measure();

private:
    void refresh();

    AppModel& model_;
    MeasureClockState state_;
    QLabel* file_ = nullptr;
    QLabel* device_ = nullptr;
    QWidget* busy_ = nullptr;
    QLabel* reading_ = nullptr;
    QLineEdit* slate_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* measure_ = nullptr;
    // Last: its answers stop arriving before the rest goes. A sheet that
    // goes does not wait for a slow read or network query.
    BackgroundWork work_;
};

}  // namespace ferrow
