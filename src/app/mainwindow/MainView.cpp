#include "app/mainwindow/MainView.hpp"

#include "app/mainwindow/MainLayout.hpp"
#include "app/mainwindow/StatusLine.hpp"

namespace ferrow::MainView {

Frame frame(const AppModel& model) {
    Frame f;
    f.passesHeight = model.passesHeight();
    f.minWidth = MainLayout::windowWidth;
    f.minHeight = MainLayout::contentHeight(f.passesHeight, model.logTrayOpen);
    f.busyVisible = !model.graceDeadline &&
                    (model.status().starts_with(StatusLine::standBy) || model.currentLane().cloudActive);
    if (!model.runDialogs.empty()) f.question = model.runDialogs.front()->id;
    f.sheet = model.firstRunDialog.has_value();
    if (model.logTrayOpen) {
        if (!model.panelOpen || model.panelShowsLog) f.tray = TrayContent::log;
        else f.tray = model.stabilizePanel ? TrayContent::stabilize : TrayContent::panoramas;
    }
    f.logBarBottom = model.logTrayOpen ? 6 : 14;
    return f;
}

}  // namespace ferrow::MainView
