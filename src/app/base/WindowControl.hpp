#pragma once
// The seven operations through which the model drives the windows, so that
// the model never holds a window itself. The window controller is the one
// implementation; tests use a recording fake.

#include <optional>
#include <string>

namespace ferrow {

class WindowControl {
public:
    virtual ~WindowControl() = default;
    // Brings the main window to the front and makes it active.
    virtual void showMainWindow() = 0;
    // Hides the main window; it stays built.
    virtual void hideMainWindow() = 0;
    // Resizes the main window for the model's current state, keeping its top edge.
    virtual void applyLayout(bool animated) = 0;
    virtual void openSettings() = 0;
    // Opens the Fleet Registry window and reloads its rows.
    virtual void openRegistry() = 0;
    virtual void openCardHealth() = 0;
    // On the topic when one is given, else on the topic shown last.
    virtual void openHelp(const std::optional<std::string>& topic) = 0;
};

}  // namespace ferrow
