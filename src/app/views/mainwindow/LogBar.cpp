#include "app/views/mainwindow/LogBar.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/WindowModel.hpp"

namespace ferrow::LogBar {

ThemeColor tagColor(const std::string& tag) {
    if (tag == "ok") return Theme::system::green;
    if (tag == "fail") return Theme::system::red;
    if (tag == "info") return Theme::system::secondaryText;
    return Theme::system::primaryText;
}

State state(const LogModel& log, const WindowModel& window) {
    State s;
    if (!log.empty()) {
        s.line = log.back().text;
        s.lineColor = tagColor(log.back().tag);
    }
    if (window.panelOpen() && window.logTrayOpen()) {
        if (!window.panelShowsLog()) s.panelButton = "Log";
        else s.panelButton = window.stabilizePanel() ? "Stabilizing" : "Panoramas";
    }
    s.trayButton = window.logTrayOpen() ? "Hide Log ▾" : "Show Log ▴";
    return s;
}

}  // namespace ferrow::LogBar
