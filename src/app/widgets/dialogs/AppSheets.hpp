#pragma once
// The views of the app-level sheets by kind, for the sheet host: each sheet
// is built afresh from the model and the kind's values.

#include <QWidget>

#include "app/models/FirstRunDialog.hpp"

namespace ferrow {

class AppModel;

// The view of the sheet; none for a kind shown by another view (the upload
// destination).
QWidget* createAppSheet(AppModel& model, const FirstRunDialog& dialog, QWidget* parent = nullptr);

}  // namespace ferrow
