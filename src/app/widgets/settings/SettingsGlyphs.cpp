/*
 * Draws the icons of the settings tabs with vector strokes instead of loading image files. A
 * symbol name picks one drawing function, which is run once per pixel density on a painter that
 * already has its pen and an empty brush. The drawing functions share one coordinate square of 16
 * by 16 and rely on the caller for colour and line width.
 */
#include "app/widgets/settings/SettingsGlyphs.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <numbers>

#include "app/widgets/mainwindow/QtTheme.hpp"

namespace ferrow {

namespace {

constexpr int kSize = 16;

void gear(QPainter& p) {
    const QPointF c(8, 8);
    // Eight teeth at 45 degree steps, each a stroke from the rim at radius 5 out to 7.2. Saving
    // and restoring the painter keeps the turns from adding up and leaves the circles below
    // unshifted.
    for (int i = 0; i < 8; ++i) {
        p.save();
        p.translate(c);
        p.rotate(i * 45.0);
        p.drawLine(QPointF(0, -5), QPointF(0, -7.2));
        p.restore();
    }
    p.drawEllipse(c, 5, 5);
    p.drawEllipse(c, 2, 2);
}

void shield(QPainter& p) {
    QPainterPath path;
    path.moveTo(8, 1.2);
    path.lineTo(14, 3.5);
    path.cubicTo(14, 9.5, 11.5, 13, 8, 14.8);
    path.cubicTo(4.5, 13, 2, 9.5, 2, 3.5);
    path.closeSubpath();
    p.drawPath(path);
    p.drawPolyline(QPolygonF({QPointF(5, 8), QPointF(7.2, 10.3), QPointF(11, 5.6)}));
}

void tools(QPainter& p) {
    // The screwdriver from top left to bottom right, the wrench across it.
    p.drawLine(QPointF(3, 3), QPointF(9, 9));
    p.drawRoundedRect(QRectF(9, 9, 5.5, 3), 1, 1);
    p.drawLine(QPointF(12.5, 3.5), QPointF(4, 12));
    // QPainter counts angles in sixteenths of a degree: the arc starts at 200 degrees and spans
    // 250, which leaves a gap of 110 for the open jaw.
    p.drawArc(QRectF(10.5, 1, 4.5, 4.5), 200 * 16, 250 * 16);
    p.drawEllipse(QPointF(3.4, 12.6), 1.2, 1.2);
}

void pano(QPainter& p) {
    p.drawRoundedRect(QRectF(1, 4, 14, 8), 1.5, 1.5);
    p.drawPolyline(QPolygonF({QPointF(1.5, 11), QPointF(5, 7.5), QPointF(8, 10), QPointF(10.5, 8), QPointF(14.5, 11)}));
}

void gyroscope(QPainter& p) {
    const QPointF c(8, 8);
    p.drawEllipse(c, 6.5, 6.5);
    p.drawEllipse(c, 6.5, 2.4);
    p.drawEllipse(c, 2.4, 6.5);
    // The changed brush is not put back; that is harmless here because each pixmap gets a painter
    // of its own.
    p.setBrush(p.pen().color());
    p.drawEllipse(c, 1.1, 1.1);
}

void cube(QPainter& p) {
    const QPointF top(8, 1.5), left(2, 4.8), right(14, 4.8), mid(8, 8.1), bottom(8, 14.8), lb(2, 11.5), rb(14, 11.5);
    // The outline is a hexagon; the three edges that meet at mid then turn it into a cube seen
    // from a corner.
    p.drawPolygon(QPolygonF({top, right, rb, bottom, lb, left}));
    p.drawPolyline(QPolygonF({left, mid, right}));
    p.drawLine(mid, bottom);
}

}  // namespace

QIcon settingsTabIcon(std::string_view symbol) {
    void (*draw)(QPainter&) = nullptr;
    if (symbol == "gearshape") draw = gear;
    if (symbol == "checkmark.shield") draw = shield;
    if (symbol == "wrench.and.screwdriver") draw = tools;
    if (symbol == "pano") draw = pano;
    if (symbol == "gyroscope") draw = gyroscope;
    if (symbol == "view.3d") draw = cube;
    if (!draw) return {};
    QIcon icon;
    for (int scale : {1, 2}) {
        QPixmap pixmap(kSize * scale, kSize * scale);
        // Set before painting, so that the same 16 unit coordinates fill both pixmaps: the second
        // has 32 pixels at ratio 2 and still measures 16 units.
        pixmap.setDevicePixelRatio(scale);
        // A new pixmap's contents are undefined until it is filled.
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(toQColor(Theme::system::primaryText), 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        draw(p);
        // Painting has to end before the pixmap is handed to the icon.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace ferrow
