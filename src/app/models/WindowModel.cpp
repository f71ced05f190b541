#include "app/models/WindowModel.hpp"

namespace ferrow {

void WindowModel::shown() {
    const auto notice = changed_.notice();
    ++hideArmed_;
    visible_ = true;
}

bool WindowModel::hide() {
    const auto notice = changed_.notice();
    if (pinned_) return false;
    visible_ = false;
    return true;
}

void WindowModel::setPinned(bool on) {
    const auto notice = changed_.notice();
    pinned_ = on;
}

void WindowModel::setScreenHeight(double height) {
    const auto notice = changed_.notice();
    screenHeight_ = height;
}

int WindowModel::armHide() {
    const auto notice = changed_.notice();
    return ++hideArmed_;
}

bool WindowModel::hideStillDue(int armed) const { return armed == hideArmed_ && !panelOpen_; }

void WindowModel::setLogTray(bool open) {
    const auto notice = changed_.notice();
    logTrayOpen_ = open;
}

bool WindowModel::openPanel(bool stabilizing) {
    const auto notice = changed_.notice();
    if (panelOpen_) return false;
    if (stabilizing) stabilizePanel_ = true;
    panelOpen_ = true;
    panelShowsLog_ = false;
    trayWasOpen_ = logTrayOpen_;
    return true;
}

std::optional<WindowModel::Closed> WindowModel::closePanel() {
    const auto notice = changed_.notice();
    if (!panelOpen_) return std::nullopt;
    panelOpen_ = false;
    panelShowsLog_ = false;
    stabilizePanel_ = false;
    return Closed{.closeTray = !trayWasOpen_};
}

void WindowModel::togglePanelLog() {
    const auto notice = changed_.notice();
    panelShowsLog_ = !panelShowsLog_;
}

void WindowModel::startDemo() {
    const auto notice = changed_.notice();
    demo_ = true;
}

void WindowModel::startClosing() {
    const auto notice = changed_.notice();
    closing_ = true;
}

}  // namespace ferrow
