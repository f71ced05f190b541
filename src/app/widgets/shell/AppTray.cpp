#include "app/widgets/shell/AppTray.hpp"

#include <QIcon>
#include <QSystemTrayIcon>

// The icons built into the program (a resource of this static library, which
// must be registered by name, outside any namespace).
static void initBundledIcons() { Q_INIT_RESOURCE(ferrow_icons); }

namespace ferrow {

AppTray::AppTray(AppModel& model, AppMenuActions actions, QObject* parent)
    : QObject(parent), menu_(buildTrayMenu(model, actions)) {
    icon_ = new QSystemTrayIcon(icon(), this);
    icon_->setToolTip("Ferrow");
    icon_->setContextMenu(menu_.get());
    connect(icon_, &QSystemTrayIcon::activated, this, [show = actions.showWindow](QSystemTrayIcon::ActivationReason why) {
        if ((why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick) && show) show();
    });
    icon_->show();
}

AppTray::~AppTray() {
    // The icon goes before the menu it shows.
    delete icon_;
}

bool AppTray::showing() const { return icon_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable(); }

QIcon AppTray::icon() {
    // The copy built into the program: the same pictures the package
    // installs into the icon theme for the desktop.
    initBundledIcons();
    QIcon bundled;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) bundled.addFile(QString(":/ferrow/ferrow-%1.png").arg(size));
    return bundled;
}

}  // namespace ferrow
