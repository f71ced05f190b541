#pragma once
// The "Keep your own copy of every offload" sheet: whether the verified copy
// of each card stays in the storage area, and which folder that is. The
// write test of the folder (it may be on a slow or stalled drive) runs in
// the background; the sheet is busy meanwhile.

#include <QWidget>

#include <optional>

#include "app/models/FirstRunDialog.hpp"
#include "app/views/dialogs/LocalCopyState.hpp"
#include "app/widgets/dialogs/SheetLook.hpp"
#include "app/base/BackgroundWork.hpp"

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
    // "Save", and "Confirm" after the typed phrase: the folder's write test
    // first (in the background), then the rules. One at a time.
    void submit(bool confirming);
    bool probing() const { return probing_; }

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
    QWidget* busy_ = nullptr;
    QPushButton* choose_ = nullptr;
    QPushButton* save_ = nullptr;
    bool probing_ = false;
    // Where the keys went at the last refresh.
    std::optional<LocalCopyState::Keys> keysOn_;
    // Last: its answers stop arriving before the rest goes; a sheet that
    // goes does not wait for a stalled drive.
    BackgroundWork work_;
};

}  // namespace ferrow
