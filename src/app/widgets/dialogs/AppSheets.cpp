/*
 * Maps the kind of sheet held in the dialog value to the widget that shows it, and builds that
 * widget. The value is passed on whole to the sheet's constructor, together with the model and the
 * parent, and nothing is cached between calls.
 */
#include "app/widgets/dialogs/AppSheets.hpp"

#include "app/widgets/dialogs/AboutSheet.hpp"
#include "app/widgets/dialogs/CameraSettingsSheet.hpp"
#include "app/widgets/dialogs/CardPermissionSheet.hpp"
#include "app/widgets/dialogs/ClockMeasurementSheet.hpp"
#include "app/widgets/dialogs/DeliverySheet.hpp"
#include "app/widgets/dialogs/FolderCardSheet.hpp"
#include "app/widgets/dialogs/LaneVerificationSheet.hpp"
#include "app/widgets/dialogs/LocalCopySheet.hpp"
#include "app/widgets/dialogs/TimeSlateSheet.hpp"
#include "foundation/Overload.hpp"

namespace ferrow {

// A new widget is made at each call and belongs to parent; without one the caller has to delete
// it. The result is null for the upload destination, so callers must check it before use.
QWidget* createAppSheet(AppModel& model, const FirstRunDialog& dialog, QWidget* parent) {
    namespace S = FirstRunSheet;
    // Each branch spells out QWidget* because std::visit needs one common result type, while the
    // branches yield different sheet classes and a nullptr. A kind added to the variant needs its
    // own branch here, or the visit does not compile.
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
