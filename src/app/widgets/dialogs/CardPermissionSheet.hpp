#pragma once
// The card permission sheet: the system refused to let the app read a card;
// ask again, open the privacy settings, or leave it for now.

#include <QWidget>

#include <memory>

#include "app/views/dialogs/CardPermissionState.hpp"
#include "app/models/FirstRunDialog.hpp"
#include "app/widgets/dialogs/SheetLook.hpp"

namespace ferrow {

class AppModel;

class CardPermissionSheet : public QWidget {
    Q_OBJECT
public:
    CardPermissionSheet(AppModel& model, const FirstRunDialog& dialog, QWidget* parent = nullptr);

    const CardPermissionState& state() const { return state_; }
    void askAgain();

private:
    void refresh();

    AppModel& model_;
    FirstRunDialog dialog_;
    CardPermissionState state_;
    // Lives exactly as long as the sheet: a retry answering later sees it gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    QLabel* message_ = nullptr;
    QWidget* busy_ = nullptr;
    QPushButton* ask_ = nullptr;
};

}  // namespace ferrow
