#include "app/mainwindow/LogBar.hpp"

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
    if (model.panelOpen && model.logTrayOpen) {
        if (!model.panelShowsLog) s.panelButton = "Log";
        else s.panelButton = model.stabilizePanel ? "Stabilizing" : "Panoramas";
    }
    s.trayButton = model.logTrayOpen ? "Hide Log ▾" : "Show Log ▴";
    return s;
}

}  // namespace ferrow::LogBar
