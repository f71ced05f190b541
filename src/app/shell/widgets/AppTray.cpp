/*
 * Puts an icon in the system tray, with the menu from buildTrayMenu as its context menu and the
 * showWindow action on a click or double click. The icon only points to the menu, so the menu is
 * built first and destroyed last. The picture is drawn in code at several sizes.
 */
#include "app/shell/widgets/AppTray.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "app/mainwindow/Theme.hpp"
#include "app/mainwindow/widgets/QtTheme.hpp"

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

// The icon is also a child of this object, but QObject deletes its children after the members,
// menu_ among them, are gone. Deleting it here removes it from the child list, so it is not
// deleted twice.
AppTray::~AppTray() {
    // The icon goes before the menu it shows.
    delete icon_;
}

// isVisible() alone says that the icon was asked to show, not that the desktop has a tray to hold
// it.
bool AppTray::showing() const { return icon_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable(); }

QIcon AppTray::icon() {
    QIcon drawn;
    for (const int size : {16, 22, 24, 32, 48, 64, 128}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // A memory card: a rounded body with its top-right corner cut.
        const qreal s = size;
        QPainterPath card;
        card.moveTo(s * 0.18, s * 0.08);
        card.lineTo(s * 0.62, s * 0.08);
        card.lineTo(s * 0.84, s * 0.30);
        card.lineTo(s * 0.84, s * 0.92);
        card.lineTo(s * 0.18, s * 0.92);
        card.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(toQColor(Theme::sky));
        p.drawPath(card);
        // Its contacts.
        p.setBrush(Qt::white);
        // The left edges fall at 0.28, 0.41 and 0.54 of the side; the last contact ends at 0.62,
        // where the cut corner begins.
        for (int i = 0; i < 3; ++i) p.drawRect(QRectF(s * (0.28 + 0.13 * i), s * 0.16, s * 0.08, s * 0.16));
        // An arrow down: the card being offloaded.
        QPainterPath arrow;
        arrow.moveTo(s * 0.44, s * 0.44);
        arrow.lineTo(s * 0.58, s * 0.44);
        arrow.lineTo(s * 0.58, s * 0.60);
        arrow.lineTo(s * 0.70, s * 0.60);
        arrow.lineTo(s * 0.51, s * 0.82);
        arrow.lineTo(s * 0.32, s * 0.60);
        arrow.lineTo(s * 0.44, s * 0.60);
        arrow.closeSubpath();
        p.drawPath(arrow);
        // Painting must end before the pixmap is copied into the icon.
        p.end();
        drawn.addPixmap(pixmap);
    }
    return drawn;
}

}  // namespace ferrow
