#pragma once
// Choosing a folder for a question, behind a function so that tests never
// open a file dialog: the message shown, the confirm button's text; the
// chosen folder, or none when the pilot cancels.

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace ferrow {

struct FolderChoice {
    std::string message;
    std::string confirm;
};

using FolderPick = std::function<std::optional<std::string>(const FolderChoice&)>;

// The desktop's folder dialog (modal, folders only, new folders allowed).
[[nodiscard]] FolderPick systemFolderPick(QWidget* parent);

}  // namespace ferrow
