/*
 * Gathers the storage, status, window and lane models into one comparable State for the controls
 * block, deciding which buttons and notices appear and how they read. It only reads the models, so
 * a change in them shows after state() is called again.
 */
#include "app/views/mainwindow/Controls.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/StorageModel.hpp"
#include "app/models/WindowModel.hpp"

namespace ferrow::Controls {

State state(const StorageModel& storage, const StatusModel& status, const WindowModel& window,
            const LanesModel& lanes) {
    State s;
    for (const auto& option : storage.stagingOptions()) s.stagingEntries.push_back(option.label);
    s.stagingSelection = storage.stagingSelection();
    s.snoozeLabel = status.snoozeLabel();
    // Either sign is enough: a HUD clock reported as not ok, or a known error of at least the
    // limit, so 900 seconds counts and 899 does not.
    s.adjustClock = (status.hudClock() && !status.hudClock()->ok) ||
                    (status.clockErrorSeconds() && *status.clockErrorSeconds() >= adjustClockFromSeconds);
    s.snoozeButton = status.snoozed() ? "Cancel Snooze" : "Snooze";
    s.pinned = window.pinned();
    s.pinTooltip = s.pinned ? "Pinned: this window stays open. Click to let it hide itself when idle."
                            : "Pin this window so it stays open.";
    s.pilotNotice = status.pilotNotice();
    s.caching = storage.acceleratedCaching() ? "Active" : "Inactive";
    s.cachingColor = storage.acceleratedCaching() ? Theme::sky : Theme::system::secondaryText;
    // Pending deliveries keep the button even with caching off. Three give "Delivery (3)", and
    // none with caching on gives plain "Delivery".
    if (storage.acceleratedCaching() || storage.pendingDeliveryCount() >= 1) {
        s.deliveryButton = storage.pendingDeliveryCount() < 1
                               ? std::string("Delivery")
                               : "Delivery (" + std::to_string(storage.pendingDeliveryCount()) + ")";
    }
    const LaneState lane = lanes.current();
    s.sourceKind = lane.sourceKind;
    s.cardName = lane.cardName;
    return s;
}

}  // namespace ferrow::Controls
