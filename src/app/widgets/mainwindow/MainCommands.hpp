#pragma once
// What the main window's buttons ask of the rest of the application. The
// shell wires each to the model, the admission controller or the window
// controller; an unset command does nothing.

#include <functional>
#include <string>

namespace ferrow {

struct MainCommands {
    std::function<void(const std::string& label)> chooseStaging;
    // The cache-drive menu opens: the drives it offers are checked again.
    std::function<void()> checkStaging;
    std::function<void()> adjustClock;
    std::function<void()> toggleSnooze;
    std::function<void()> togglePin;
    std::function<void()> openCardHealth;
    std::function<void()> showLocalFolder;
    std::function<void()> openDelivery;
    std::function<void(bool open)> setLogTray;
    std::function<void()> togglePanelLog;
    std::function<void()> exportProjection;
    std::function<void(const std::string& path)> openRender;
    std::function<void(const std::string& path)> revealFile;
};

}  // namespace ferrow
