#pragma once
// The "Keep your own copy of every offload" sheet: whether the verified copy
// of each card stays in the storage area, and which folder that is.

#include <QWidget>

#include "app/dialogs/FirstRunDialog.hpp"
#include "app/dialogs/LocalCopyState.hpp"
#include "app/dialogs/widgets/SheetLook.hpp"

class QCheckBox;
class QLineEdit;

namespace ferrow {

class AppModel;

class LocalCopySheet : public QWidget {
    Q_OBJECT
public:
    LocalCopySheet(AppModel& model, const FirstRunDialog& dialog, QWidget* parent = nullptr);

    const LocalCopyState& state() const { return state_; }
    void choose();

private:
    LocalCopyState::Checks checks() const;
    void apply(LocalCopyState::Outcome outcome);
    void refresh();

    AppModel& model_;
    LocalCopyState state_;
    QCheckBox* on_ = nullptr;
    QLabel* path_ = nullptr;
    QLabel* error_ = nullptr;
    QWidget* confirmArea_ = nullptr;
    QLineEdit* phrase_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QWidget* editRow_ = nullptr;
};

}  // namespace ferrow
