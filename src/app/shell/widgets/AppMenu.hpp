#pragma once
// The main menu: Ferrow (About, the version, Settings, Snooze, Quit), File
// (Open Folder as Card), Edit (the standard text commands) and Help (the
// help topics, the log and its folder). Its actions are thin calls into the
// model and the window control. Linux has no updater, so there is no
// "Check for Updates…" item. The tray icon's menu holds the same commands
// (less Edit), led by "Show Ferrow".

#include <QMenu>
#include <QMenuBar>

#include <functional>

namespace ferrow {

class AppModel;

struct AppMenuActions {
    std::function<void()> quitByUser;     // the quit marker, then the end of the application
    std::function<void()> openLogFolder;  // shows the log folder in the file manager
    std::function<void()> showWindow;     // brings the main window to the front
};

// Builds the menu bar for the model's actions; the caller attaches it.
QMenuBar* buildAppMenu(AppModel& model, AppMenuActions actions, QWidget* parent = nullptr);

// The tray icon's menu: "Show Ferrow", Open Folder as Card…, About, the
// version, Settings…, Snooze, the help topics, Show Log, Open Log Folder and
// Quit Ferrow. It belongs to the caller.
QMenu* buildTrayMenu(AppModel& model, AppMenuActions actions);

}  // namespace ferrow
