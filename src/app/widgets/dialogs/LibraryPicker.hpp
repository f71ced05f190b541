#pragma once
// The dialog behind LibraryPick: the desktop-independent file dialog, so
// that a folder can be chosen beside clips ("Stabilize" takes both, several
// at once) and the plan's message shows inside it.

#include <string>
#include <vector>

#include "app/views/dialogs/LibraryPick.hpp"

class QFileDialog;
class QWidget;

namespace ferrow {

// The dialog for a plan, not yet shown; its owner deletes it.
[[nodiscard]] QFileDialog* makeLibraryDialog(QWidget* parent, const LibraryPick::Plan& plan);

// Shows the plan's dialog modally: the chosen paths, none when cancelled.
[[nodiscard]] std::vector<std::string> pickFromLibrary(QWidget* parent, const LibraryPick::Plan& plan);

}  // namespace ferrow
