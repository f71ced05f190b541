#pragma once
// The main menu and the tray icon's menu, built from the rows AppMenus
// gives (File, Edit, Help as a Linux desktop places them). Their actions
// are thin calls into the model and the window control. Linux has no
// updater, so there is no "Check for Updates…" item.

#include <QMenu>
#include <QMenuBar>

#include <functional>

namespace ferrow {

class AppModel;

struct AppMenuActions {
    std::function<void()> quitByUser{};   // the quit marker, then the end of the application
    std::function<void()> openLogFolder{}; // shows the log folder in the file manager
    std::function<void()> showWindow{};   // brings the main window to the front
};

// Builds the menu bar for the model's actions; the caller attaches it.
QMenuBar* buildAppMenu(AppModel& model, AppMenuActions actions, QWidget* parent = nullptr);

// The bar's items that carry a key of the application's own (not a text
// field's): the other windows answer those keys too.
QList<QAction*> applicationKeys(const QMenuBar* bar);

// The tray icon's menu (AppMenus::trayMenu). It belongs to the caller.
QMenu* buildTrayMenu(AppModel& model, AppMenuActions actions);

}  // namespace ferrow
