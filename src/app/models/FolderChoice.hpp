#pragma once
// Asking the pilot for a folder (or a program), behind a function so that
// the model and the tests never open a file dialog: the message shown, the
// confirm button's text; the chosen path, or none when the pilot cancels.

#include <functional>
#include <optional>
#include <string>

namespace ferrow {

struct FolderChoice {
    std::string message;
    std::string confirm;
    // A program file to choose instead of a folder.
    bool application = false;
    // Where the dialog starts (empty: its own choice).
    std::string startIn;
};

using FolderPick = std::function<std::optional<std::string>(const FolderChoice&)>;

}  // namespace ferrow
