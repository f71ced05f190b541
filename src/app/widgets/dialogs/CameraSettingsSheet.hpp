#pragma once
// The camera settings sheet: the settings a card's Avata 2 clips were
// recorded with, one card per combination with its lamps and tips, and how
// many clips are ready for stabilisation.

#include <QWidget>

#include "app/models/FirstRunDialog.hpp"

class QVBoxLayout;

namespace ferrow {

class AppModel;

class CameraSettingsSheet : public QWidget {
    Q_OBJECT
public:
    CameraSettingsSheet(AppModel& model, const FirstRunDialog& dialog, QWidget* parent = nullptr);

    // Shows the model's last report again (a newer one may have arrived).
    void reload();

private:
    AppModel& model_;
    QVBoxLayout* layout_ = nullptr;
};

}  // namespace ferrow
