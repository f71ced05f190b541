/*
 * Shows a device family as a picture loaded from disk, or as a line drawing when no picture loads.
 * The widget's paint event asks AnimalArt::image first and falls back to paintDroneDrawing, which
 * runs a list of shape operations through one scale and offset. Loaded pictures are shared by the
 * whole process through a cache behind a mutex.
 */
#include "app/widgets/mainwindow/DroneGlyphWidget.hpp"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>

#include <cstdlib>
#include <map>
#include <mutex>

#include "app/widgets/mainwindow/QtTheme.hpp"

namespace ferrow {

namespace AnimalArt {

std::optional<QImage> image(DroneFamily family) {
    const auto name = DroneGlyph::pictureName(family);
    if (!name) return std::nullopt;
    static std::mutex lock;
    static std::map<std::string, QImage> cache;
    // Held through the search and the load as well, so two threads asking for the same family
    // don't load it twice; the second waits and finds it cached.
    std::lock_guard<std::mutex> guard(lock);
    if (auto it = cache.find(*name); it != cache.end()) return it->second;
    const char* env = std::getenv("FERROW_ANIMALS");
    // applicationDirPath needs an application object; without one the resources path is left
    // empty.
    const std::string resources =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath().toStdString() + "/../share/ferrow" : "";
    for (const std::string& file :
         DroneGlyph::pictureCandidates(family, resources, env ? std::optional<std::string>(env) : std::nullopt)) {
        QImage picture;
        // The first candidate that loads wins, so the order of pictureCandidates sets the
        // precedence.
        if (picture.load(QString::fromStdString(file)) && !picture.isNull()) {
            cache.emplace(*name, picture);
            return picture;
        }
    }
    return std::nullopt;  // not cached: looked for again next time
}

}  // namespace AnimalArt

void paintDroneDrawing(QPainter& p, const QRectF& box, DroneFamily family, const ThemeColor& tint) {
    using namespace DroneGlyph;
    const Placement at = place(box.width(), box.height());
    // Maps drawing units to painter coordinates. With box.x() 10, dx 2 and scale 0.5, a drawing x
    // of 8 lands at 10 + 2 + 4 = 16.
    const auto point = [&](double x, double y) {
        return QPointF(box.x() + at.dx + at.scale * x, box.y() + at.dy + at.scale * y);
    };
    const QColor ink = toQColor(tint);
    const QColor background = toQColor(Theme::system::windowBackground);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Operations are painted in list order, and the body and cutout kinds cover what lies beneath
    // them, so reordering the list changes the picture.
    for (const Op& op : drawing(family)) {
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        const QRectF r(point(op.x, op.y), point(op.x + op.w, op.y + op.h));
        switch (op.shape) {
            case Shape::roundedRect: path.addRoundedRect(r, op.r * at.scale, op.r * at.scale); break;
            case Shape::ellipse: path.addEllipse(r); break;
            case Shape::line:
                path.moveTo(point(op.x, op.y));
                path.lineTo(point(op.x2, op.y2));
                break;
            case Shape::curve:
                path.moveTo(point(op.x, op.y));
                path.quadTo(point(op.cx, op.cy), point(op.x2, op.y2));
                break;
        }
        // The line width isn't multiplied by the scale, unlike positions and corner radii: strokes
        // keep their width at every box size.
        QPen pen(ink, op.lineWidth);
        pen.setCapStyle(op.roundCap ? Qt::RoundCap : Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        switch (op.paint) {
            case Paint::outline:
            case Paint::stroke: p.strokePath(path, pen); break;
            case Paint::dot: p.fillPath(path, ink); break;
            case Paint::body:
                // The opaque background goes first so that earlier strokes don't show through the
                // translucent tint. The two opacities multiply: a tint of 0.8 with an operation of
                // 0.5 fills at 0.4.
                p.fillPath(path, background);
                p.fillPath(path, toQColor(tint.withOpacity(tint.opacity * op.opacity)));
                p.strokePath(path, pen);
                break;
            case Paint::cutout:
                p.fillPath(path, background);
                p.strokePath(path, pen);
                break;
        }
    }
    p.restore();
}

DroneGlyphWidget::DroneGlyphWidget(DroneFamily family, ThemeColor tint, QWidget* parent)
    : QWidget(parent), family_(family), tint_(tint) {}

void DroneGlyphWidget::setFamily(DroneFamily family) {
    if (family == family_) return;
    family_ = family;
    update();
}

void DroneGlyphWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Asked at every paint, so a picture file that turns up later replaces the drawing at the next
    // repaint.
    if (const auto picture = AnimalArt::image(family_)) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Fits the whole picture and centres it: 400 by 200 in a 100 by 100 widget becomes 100 by
        // 50, placed 25 down.
        const QSize fitted = picture->size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        p.drawImage(target, *picture);
        return;
    }
    paintDroneDrawing(p, QRectF(rect()), family_, tint_);
}

}  // namespace ferrow
