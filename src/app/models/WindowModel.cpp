#include "app/models/WindowModel.hpp"

namespace ferrow {

void WindowModel::shown() {
    ++hideArmed_;
    visible_ = true;
}

bool WindowModel::hide() {
    if (pinned_) return false;
    visible_ = false;
    return true;
}

void WindowModel::setPinned(bool on) { pinned_ = on; }

void WindowModel::setScreenHeight(double height) { screenHeight_ = height; }

int WindowModel::armHide() { return ++hideArmed_; }

bool WindowModel::hideStillDue(int armed) const { return armed == hideArmed_ && !panelOpen_; }

void WindowModel::setLogTray(bool open) { logTrayOpen_ = open; }

bool WindowModel::openPanel(bool stabilizing) {
    if (panelOpen_) return false;
    if (stabilizing) stabilizePanel_ = true;
    panelOpen_ = true;
    panelShowsLog_ = false;
    trayWasOpen_ = logTrayOpen_;
    return true;
}

std::optional<WindowModel::Closed> WindowModel::closePanel() {
    if (!panelOpen_) return std::nullopt;
    panelOpen_ = false;
    panelShowsLog_ = false;
    stabilizePanel_ = false;
    return Closed{.closeTray = !trayWasOpen_};
}

void WindowModel::togglePanelLog() { panelShowsLog_ = !panelShowsLog_; }

void WindowModel::startDemo() { demo_ = true; }

void WindowModel::startClosing() { closing_ = true; }

}  // namespace ferrow
