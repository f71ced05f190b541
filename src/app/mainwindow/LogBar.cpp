/*
 * Derives the log bar's texts and colour from the newest log entry and from which panel the open
 * tray shows; an empty log leaves the line at its default.
 */
#include "app/mainwindow/LogBar.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/WindowModel.hpp"

namespace ferrow::LogBar {

ThemeColor tagColor(const std::string& tag) {
    if (tag == "ok") return Theme::system::green;
    if (tag == "fail") return Theme::system::red;
    if (tag == "info") return Theme::system::secondaryText;
    return Theme::system::primaryText;
}

State state(const AppModel& model) {
    State s;
    if (!model.log().empty()) {
        s.line = model.log().back().text;
        s.lineColor = tagColor(model.log().back().tag);
    }
    const WindowModel& window = model.window();
    if (window.panelOpen() && window.logTrayOpen()) {
        // The button names the view a switch would lead to: "Log" while a tool panel is showing,
        // the tool's name while the log is.
        if (!window.panelShowsLog()) s.panelButton = "Log";
        else s.panelButton = window.stabilizePanel() ? "Stabilizing" : "Panoramas";
    }
    s.trayButton = window.logTrayOpen() ? "Hide Log ▾" : "Show Log ▴";
    return s;
}

}  // namespace ferrow::LogBar
