/*
 * Turns a dialog value into the widget that shows it, with one sheet class for each alternative of
 * the variant except Destination. Each sheet is given the model, the parent and the whole dialog
 * value, not just the alternative that matched.
 */
#include "app/dialogs/widgets/AppSheets.hpp"

#include "app/dialogs/widgets/AboutSheet.hpp"
#include "app/dialogs/widgets/CameraSettingsSheet.hpp"
#include "app/dialogs/widgets/CardPermissionSheet.hpp"
#include "app/dialogs/widgets/ClockMeasurementSheet.hpp"
#include "app/dialogs/widgets/DeliverySheet.hpp"
#include "app/dialogs/widgets/FolderCardSheet.hpp"
#include "app/dialogs/widgets/LaneVerificationSheet.hpp"
#include "app/dialogs/widgets/LocalCopySheet.hpp"
#include "app/dialogs/widgets/TimeSlateSheet.hpp"
#include "foundation/Overload.hpp"

namespace ferrow {

// Returns a newly built sheet, or null for S::Destination, so the caller has to test the result
// before using it.
QWidget* createAppSheet(AppModel& model, const FirstRunDialog& dialog, QWidget* parent) {
    namespace S = FirstRunSheet;
    // std::visit needs a branch for each alternative and one result type for all of them. A new
    // kind of dialog without a branch does not compile, and the written-out QWidget* turns the
    // different sheet pointers into one type.
    return std::visit(Overload{
                          [&](const S::Destination&) -> QWidget* { return nullptr; },
                          [&](const S::LocalCopy&) -> QWidget* { return new LocalCopySheet(model, dialog, parent); },
                          [&](const S::LaneVerify&) -> QWidget* { return new LaneVerificationSheet(model, dialog, parent); },
                          [&](const S::CardPermission&) -> QWidget* { return new CardPermissionSheet(model, dialog, parent); },
                          [&](const S::AvataSettings&) -> QWidget* { return new CameraSettingsSheet(model, dialog, parent); },
                          [&](const S::Delivery&) -> QWidget* { return new DeliverySheet(model, dialog, parent); },
                          [&](const S::About&) -> QWidget* { return new AboutSheet(model, dialog, parent); },
                          [&](const S::TimeSlate&) -> QWidget* { return new TimeSlateSheet(model, dialog, parent); },
                          [&](const S::MeasureClock&) -> QWidget* { return new ClockMeasurementSheet(model, dialog, parent); },
                          [&](const S::FolderCard&) -> QWidget* { return new FolderCardSheet(model, dialog, parent); },
                      },
                      dialog);
}

}  // namespace ferrow
