#pragma once
// The "Delivery" sheet: kept copies waiting for the pilot to confirm that
// the client has the footage, which then moves the copy to the trash.

#include <QWidget>

#include "app/views/dialogs/DeliveryState.hpp"
#include "app/models/FirstRunDialog.hpp"
#include "app/widgets/dialogs/SheetLook.hpp"

class QScrollArea;
class QVBoxLayout;

namespace ferrow {

class AppModel;

class DeliverySheet : public QWidget {
    Q_OBJECT
public:
    DeliverySheet(AppModel& model, const FirstRunDialog& dialog, QWidget* parent = nullptr);

    const DeliveryState& state() const { return state_; }

private:
    void reread();
    void refresh();
    void confirmDelivered();

    AppModel& model_;
    DeliveryState state_;
    QLabel* summary_ = nullptr;
    QScrollArea* list_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    TintedBox* confirmBox_ = nullptr;
    QLabel* question_ = nullptr;
    QLabel* detail_ = nullptr;
    QLabel* message_ = nullptr;
};

}  // namespace ferrow
