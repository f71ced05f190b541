#pragma once
// The about sheet: the version, and where this machine's pilot identity,
// logs, destination, cache and kept copies are.

#include <QWidget>

#include "app/models/FirstRunDialog.hpp"

namespace ferrow {

class AppModel;

class AboutSheet : public QWidget {
    Q_OBJECT
public:
    AboutSheet(AppModel& model, const FirstRunDialog& dialog, QWidget* parent = nullptr);
};

}  // namespace ferrow
