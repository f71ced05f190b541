#pragma once
// Moving a file or folder to the desktop's trash (the freedesktop.org trash
// of the volume it lies on: the home trash for the home's volume, the
// volume's own ".Trash-<uid>" for another drive), so that the pilot can
// still take it back.

#include <optional>
#include <string>

namespace ferrow::Trash {

// Moves the item (a link itself, never its target) to the trash. None on
// success, else the description of the failure.
[[nodiscard]] std::optional<std::string> moveToTrash(const std::string& path);

}  // namespace ferrow::Trash
