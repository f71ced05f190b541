/*
 * Reduces the log and the tray's state to what the log bar shows: the newest message as one line
 * in its tag's colour, and the button captions. `state` keeps nothing between calls, so it has to
 * be called again once either model changes.
 */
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

std::string oneLine(const std::string& text) {
    // Each break between a message's lines, with the blanks round it, is
    // one space; blanks at either end go.
    std::string out;
    bool pendingBreak = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
            // A break is only noted here and written when the next visible character comes. "a", a
            // blank, two breaks, two blanks and "b" thus give "a b", and a break at the end adds
            // nothing.
            pendingBreak = !out.empty();
            continue;
        }
        if (pendingBreak) {
            if (c == ' ' || c == '\t') continue;
            out += ' ';
            pendingBreak = false;
        }
        out += c;
    }
    return out;
}

State state(const LogModel& log, const WindowModel& window) {
    State s;
    if (!log.empty()) {
        s.line = oneLine(log.back().text);
        s.lineColor = tagColor(log.back().tag);
    }
    if (window.panelOpen() && window.logTrayOpen()) {
        // The caption names what a press switches to, not what is showing now.
        if (!window.panelShowsLog()) s.panelButton = "Log";
        else s.panelButton = window.stabilizePanel() ? "Stabilizing" : "Panoramas";
    }
    s.trayButton = window.logTrayOpen() ? "Hide Log ▾" : "Show Log ▴";
    return s;
}

}  // namespace ferrow::LogBar
