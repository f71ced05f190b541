#pragma once
// The "Open Folder as Card" sheet: a folder copied off a card by hand, its
// checks, its cloud-only files and its card name, then an ordinary run. The
// chosen folder is walked, and before the start readied, in the background;
// a sheet that goes stops the walk. The mounted volumes' names are read in
// the background too: the sheet opens at once and checks the name against
// them when they come; an answer for a sheet that went is dropped.

#include <QWidget>

#include <stop_token>

#include "app/models/FirstRunDialog.hpp"
#include "app/views/dialogs/FolderCardState.hpp"
#include "app/widgets/dialogs/SheetLook.hpp"
#include "app/base/BackgroundWork.hpp"

class QLineEdit;
class QVBoxLayout;

namespace ferrow {

class AppModel;

class FolderCardSheet : public QWidget {
    Q_OBJECT
public:
    FolderCardSheet(AppModel& model, const FirstRunDialog& dialog, QWidget* parent = nullptr);

    const FolderCardState& state() const { return state_; }
    const BackgroundWork& work() const { return work_; }
    // The folder picker ("Choose Folder…").
    void choose();
    // The primary button: the folder is checked and readied in the
    // background, then the model starts the run (and closes the sheet) or
    // the refusal is shown. One start at a time; no cancel meanwhile.
    void start();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The keys leave the chooser once it gave a folder: on "Offload" when it
    // can start, else on the name field (whose Return presses "Offload"),
    // so that Return does not open the chooser again.
    void keysOnward();
    // What the model knows, read once when the sheet opens (the names
    // include those of the transfer ledger, read from disk); the mounted
    // volumes' names come later.
    FolderCardState::Context readContext() const;
    // Asks for the mounted volumes' names; the answer fills the context.
    void readDrives();
    void refresh();

    AppModel& model_;
    FolderCardState::Context context_;
    FolderCardState state_;
    QLabel* folder_ = nullptr;
    QLabel* folderLine_ = nullptr;
    QWidget* busy_ = nullptr;
    QWidget* drivesRow_ = nullptr;
    QWidget* startingRow_ = nullptr;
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
    QPushButton* cancel_ = nullptr;
    QPushButton* primary_ = nullptr;
    QPushButton* choose_ = nullptr;
    bool keysOnward_ = false;  // a folder was chosen: the chooser gives up the keys
    // Ended when another folder is chosen.
    std::stop_source walk_;
    // Last: the walk is stopped and waited for before the rest goes.
    BackgroundWork work_;
};

}  // namespace ferrow
