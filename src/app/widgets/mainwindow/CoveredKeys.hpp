#pragma once
// A sheet under a question waits: its buttons' access keys are the
// question's until it is answered. The main window marks the sheet's panel
// with this property while a question lies over it and takes the keys off
// its buttons; the access keys of the sheet's buttons (ButtonAccessKeys)
// stay off while the mark is on, and come back when the sheet is drawn
// again without it.

namespace ferrow::CoveredKeys {

inline constexpr const char* property = "ferrowUnderQuestion";

}  // namespace ferrow::CoveredKeys
