#pragma once
// The desktop's dialog behind the folder choice of FolderChoice.hpp.

#include "app/models/FolderChoice.hpp"

class QWidget;

namespace ferrow {

// The desktop's file dialog: modal; folders only (new folders allowed), or
// for an application one executable file.
[[nodiscard]] FolderPick systemFolderPick(QWidget* parent);

}  // namespace ferrow
