/*
 * Declares the block as one composite widget that is filled by apply from two states: one for the
 * controls themselves, one for the preview and its side panel. The child widgets are kept as plain
 * pointers, and the accessors hand them out so that other code can reach a particular button or
 * panel. The side panel is a stack of pages of which one shows at a time.
 */
#pragma once
// The controls block: the cache-drive row with the action buttons, the
// pilot notice, the caching row and the preview row with its side panel.

#include <QComboBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QWidget>

#include "app/views/mainwindow/Controls.hpp"
#include "app/widgets/mainwindow/MainCommands.hpp"
#include "app/widgets/mainwindow/SidePanels.hpp"

namespace ferrow {

struct SidePanelState {
    PreviewRow::State preview;
    // Empty when there is no inventory state to pass on, which differs from an inventory state
    // with nothing in it.
    std::optional<InventoryView::State> inventory;
    std::vector<StatusPanel::HUDRow> rows;
    Indicators::LaneDots dots;
    Indicators::PanoDots pano;
    Indicators::ClockBadge clock;
};

class ControlsWidget : public QWidget {
public:
    explicit ControlsWidget(MainCommands& commands, QWidget* parent = nullptr);
    void apply(const Controls::State& state, const SidePanelState& side);

    [[nodiscard]] QPushButton* adjustClock() const { return adjustClock_; }
    [[nodiscard]] QPushButton* snooze() const { return snooze_; }
    [[nodiscard]] QPushButton* delivery() const { return delivery_; }
    [[nodiscard]] PreviewBox* preview() const { return preview_; }
    // The stack's current page at the moment of the call; a caller that keeps the pointer may hold
    // a hidden page after the stack switches.
    [[nodiscard]] QWidget* sidePanel() const { return side_->currentWidget(); }
    [[nodiscard]] StatusPanelWidget* statusPanel() const { return status_; }
    [[nodiscard]] InventoryWidget* inventory() const { return inventory_; }

private:
    class PinButton;
    // Held by reference: the MainCommands object must outlive this widget, and a command set in it
    // later is seen here too.
    MainCommands& commands_;
    QComboBox* staging_;
    QLabel* snoozeLabel_;
    QPushButton* adjustClock_;
    QPushButton* snooze_;
    PinButton* pin_;
    QLabel* notice_;
    QLabel* caching_;
    QPushButton* delivery_;
    QLabel* sourceKind_;
    ElidedLabel* cardName_;
    PreviewBox* preview_;
    QStackedWidget* side_;
    InventoryWidget* inventory_;
    StatusPanelWidget* status_;
    QWidget* dotsAndBadge_;
    LaneDotsWidget* dots_;
    ClockBadgeWidget* clock_;
    std::vector<std::string> entries_;
    bool applying_ = false;
};

}  // namespace ferrow
