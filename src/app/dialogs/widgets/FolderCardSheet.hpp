#pragma once
// The "Open Folder as Card" sheet: a folder copied off a card by hand, its
// checks, its cloud-only files and its card name, then an ordinary run.

#include <QWidget>

#include "app/dialogs/FirstRunDialog.hpp"
#include "app/dialogs/FolderCardState.hpp"
#include "app/dialogs/widgets/SheetLook.hpp"

class QLineEdit;
class QVBoxLayout;

namespace ferrow {

class AppModel;

class FolderCardSheet : public QWidget {
    Q_OBJECT
public:
    FolderCardSheet(AppModel& model, const FirstRunDialog& dialog, QWidget* parent = nullptr);

    const FolderCardState& state() const { return state_; }
    // The folder picker ("Choose Folder…").
    void choose();

private:
    FolderCardState::Context context() const;
    void refresh();

    AppModel& model_;
    FolderCardState state_;
    QLabel* folder_ = nullptr;
    QLabel* folderLine_ = nullptr;
    QWidget* busy_ = nullptr;
    TintedBox* cloudBox_ = nullptr;
    QLabel* cloudHeadline_ = nullptr;
    QLabel* cloudDownload_ = nullptr;
    QLabel* cloudICloud_ = nullptr;
    QLabel* cloudShortfall_ = nullptr;
    QLabel* iCloudLine_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLabel* counter_ = nullptr;
    QVBoxLayout* problems_ = nullptr;
    QLabel* knownNote_ = nullptr;
    QPushButton* primary_ = nullptr;
    SheetWork work_{this};
};

}  // namespace ferrow
