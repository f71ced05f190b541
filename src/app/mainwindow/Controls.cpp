/*
 * Copies the values the controls block draws out of the model into a fresh State, leaving the
 * model unchanged.
 */
#include "app/mainwindow/Controls.hpp"

namespace ferrow::Controls {

State state(const AppModel& model) {
    State s;
    const StorageModel& storage = model.storage();
    for (const auto& option : storage.stagingOptions()) s.stagingEntries.push_back(option.label);
    s.stagingSelection = storage.stagingSelection();
    s.snoozeLabel = model.snoozeLabel;
    // Either source is enough: a HUD clock that is present and not ok, or a known error that has
    // reached adjustClockFromSeconds. An absent value counts as no complaint.
    s.adjustClock = (model.hudClock && !model.hudClock->ok) ||
                    (model.clockErrorSeconds && *model.clockErrorSeconds >= adjustClockFromSeconds);
    s.snoozeButton = model.snoozed ? "Cancel Snooze" : "Snooze";
    s.pinned = model.windowPinned;
    s.pinTooltip = model.windowPinned ? "Pinned: this window stays open. Click to let it hide itself when idle."
                                      : "Pin this window so it stays open.";
    s.pilotNotice = model.pilotNotice;
    s.caching = storage.acceleratedCaching() ? "Active" : "Inactive";
    s.cachingColor = storage.acceleratedCaching() ? Theme::sky : Theme::system::secondaryText;
    // With caching inactive and nothing pending, the button's text keeps its default. Active
    // caching with 0 pending gives "Delivery"; 3 pending gives "Delivery (3)" whether caching is
    // active or not.
    if (storage.acceleratedCaching() || storage.pendingDeliveryCount() >= 1) {
        s.deliveryButton = storage.pendingDeliveryCount() < 1
                               ? std::string("Delivery")
                               : "Delivery (" + std::to_string(storage.pendingDeliveryCount()) + ")";
    }
    const LaneState lane = model.lanes().current();
    s.sourceKind = lane.sourceKind;
    s.cardName = lane.cardName;
    return s;
}

}  // namespace ferrow::Controls
