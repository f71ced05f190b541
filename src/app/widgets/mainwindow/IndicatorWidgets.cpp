/*
 * Paints rows of status dots and a small clock badge, each from a stored copy of its state. apply
 * compares the new state with the copy and, if they differ, stores it and asks for a repaint; the
 * paint event then reads only the copy. The two dot rows share paintDot for drawing and
 * showDotHelp for finding the dot under the mouse, so the spacing used in both must agree or the
 * help text lands on the wrong dot.
 */
#include "app/widgets/mainwindow/IndicatorWidgets.hpp"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"

namespace ferrow {

namespace {

void paintDot(QPainter& p, const QRectF& box, const Indicators::Dot& dot) {
    p.setPen(dot.ring ? QPen(toQColor(Theme::system::gray.withOpacity(0.5)), 1) : Qt::NoPen);
    p.setBrush(toQColor(dot.fill));
    // The pen is centred on the ellipse's edge, so half a pixel of inset keeps a ring of width 1
    // inside the box.
    p.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
}

// Shows the help text of the dot under a help event's point.
void showDotHelp(QWidget* widget, QHelpEvent* help, const std::vector<Indicators::Dot>& dots, double size,
                 double spacing) {
    const double top = (widget->height() - size) / 2;
    for (std::size_t i = 0; i < dots.size(); ++i) {
        // The same layout as the paint events: with size 8 and spacing 4, dot 2 starts at 24.
        const QRectF box(i * (size + spacing), top, size, size);
        // Two extra pixels on each side make small dots easier to hit. Where the grown boxes of
        // neighbours overlap, the earlier dot wins.
        if (box.adjusted(-2, -2, 2, 2).contains(help->pos())) {
            QToolTip::showText(help->globalPos(), QString::fromStdString(dots[i].help), widget);
            return;
        }
    }
    // The mouse is on no dot, so a tip left from one is taken down.
    QToolTip::hideText();
}

}  // namespace

LaneDotsWidget::LaneDotsWidget(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
}

QSize LaneDotsWidget::sizeHint() const {
    // Room for four dots and the three gaps between them, whatever the state holds: size 8 and
    // spacing 4 would give 32 + 12 = 44. The constructor fixes the widget at this size, so a fifth
    // dot would fall outside it.
    return {int(4 * Indicators::laneDotSize + 3 * Indicators::laneDotSpacing), int(Indicators::laneDotSize)};
}

void LaneDotsWidget::apply(const Indicators::LaneDots& state) {
    if (state == state_) return;
    state_ = state;
    setAccessibleName(QString::fromStdString(state.accessibility));
    update();
}

void LaneDotsWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = Indicators::laneDotSize;
    for (std::size_t i = 0; i < state_.dots.size(); ++i)
        paintDot(p, QRectF(i * (s + Indicators::laneDotSpacing), (height() - s) / 2, s, s), state_.dots[i]);
}

bool LaneDotsWidget::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        showDotHelp(this, static_cast<QHelpEvent*>(event), state_.dots, Indicators::laneDotSize,
                    Indicators::laneDotSpacing);
        // Marks the event as handled; the base class would otherwise apply its own single tooltip
        // for the whole widget.
        return true;
    }
    return QWidget::event(event);
}

PanoDotsWidget::PanoDotsWidget(QWidget* parent) : QWidget(parent) { setFont(appFont(10)); }

QSize PanoDotsWidget::sizeHint() const {
    const double s = Indicators::panoDotSize, gap = Indicators::panoDotSpacing;
    // Counts a gap after every dot, the last included, because the paint event starts the extra
    // text after that gap. Three dots of 6 with gaps of 2 take 24 before the text.
    double w = state_.dots.size() * (s + gap);
    if (!state_.more.empty()) w += QFontMetrics(font()).horizontalAdvance(QString::fromStdString(state_.more));
    return {int(w), int(std::max(s, double(QFontMetrics(font()).height())))};
}

void PanoDotsWidget::apply(const Indicators::PanoDots& state) {
    if (state == state_) return;
    state_ = state;
    // The size hint depends on the number of dots and the text, so the layout has to ask for it
    // again.
    updateGeometry();
    update();
}

void PanoDotsWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = Indicators::panoDotSize, gap = Indicators::panoDotSpacing;
    double x = 0;
    for (const auto& dot : state_.dots) {
        paintDot(p, QRectF(x, (height() - s) / 2, s, s), dot);
        x += s + gap;
    }
    if (!state_.more.empty()) {
        p.setPen(toQColor(Theme::system::secondaryText));
        p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromStdString(state_.more));
    }
}

bool PanoDotsWidget::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        showDotHelp(this, static_cast<QHelpEvent*>(event), state_.dots, Indicators::panoDotSize,
                    Indicators::panoDotSpacing);
        return true;
    }
    return QWidget::event(event);
}

ClockBadgeWidget::ClockBadgeWidget(QWidget* parent) : QWidget(parent) {
    setFixedSize(sizeHint());
    // Stays hidden until apply receives a state that differs from the stored one and is visible.
    setVisible(false);
}

void ClockBadgeWidget::apply(const Indicators::ClockBadge& state) {
    if (state == state_) return;
    state_ = state;
    setVisible(state.visible);
    setToolTip(QString::fromStdString(state.help));
    setAccessibleName(QString::fromStdString(state.accessibility));
    update();
}

void ClockBadgeWidget::paintEvent(QPaintEvent*) {
    if (!state_.visible) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Applies to everything painted after it, so the white hands and the badge fade along with the
    // face.
    p.setOpacity(state_.opacity);
    const QColor ink = toQColor(state_.color);
    // A filled clock face 17 pt across with white hands; the matching
    // clock carries a checkmark badge at its lower right.
    const QRectF face(1.5, 1.5, 17, 17);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(face);
    QPen hand(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap);
    p.setPen(hand);
    const QPointF c = face.center();
    // The centre is (10, 10) and y grows downwards, so this hand points up to (10, 4.5) and the
    // next one right to (14, 10): three o'clock.
    p.drawLine(c, c + QPointF(0, -5.5));
    p.drawLine(c, c + QPointF(4, 0));
    if (state_.matches) {
        const QRectF badge(11, 11, 9, 9);
        // Face and badge are filled with the same ink; the outline in the window's background
        // colour keeps them apart.
        p.setPen(QPen(toQColor(Theme::system::windowBackground), 1.2));
        p.setBrush(ink);
        p.drawEllipse(badge);
        p.setPen(QPen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(13.2, 15.6), QPointF(15, 17.4), QPointF(18, 13.6)}));
    }
}

}  // namespace ferrow
