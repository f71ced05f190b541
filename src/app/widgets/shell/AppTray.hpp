#pragma once
// The application's icon in the desktop's system tray: how a pilot reaches
// Ferrow while its window is hidden. A click shows the main window; its menu
// holds the application's commands (buildTrayMenu). Where the desktop has no
// tray, the icon waits for one (Qt adds it when a tray appears) and the main
// window never hides.

#include <QIcon>
#include <QObject>

#include <memory>

#include "app/widgets/shell/AppMenu.hpp"

class QSystemTrayIcon;

namespace ferrow {

class AppModel;

class AppTray : public QObject {
    Q_OBJECT
public:
    AppTray(AppModel& model, AppMenuActions actions, QObject* parent = nullptr);
    ~AppTray() override;

    // The icon is in a tray the pilot can see now: only then may the main
    // window hide.
    bool showing() const;
    QMenu* menu() const { return menu_.get(); }

    // Ferrow's icon: a memory card and an arrow on a sky-blue tile.
    static QIcon icon();

private:
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* icon_ = nullptr;
};

}  // namespace ferrow
