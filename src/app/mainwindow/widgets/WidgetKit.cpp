/*
 * Paints small building-block widgets in theme colours converted to Qt colours. Setters store a
 * value and ask for a repaint; the paint events then draw from those fields and the widget's
 * current size. A value equal to the stored one returns early, so a caller may set the same thing
 * on every tick without causing repaints.
 */
#include "app/mainwindow/widgets/WidgetKit.hpp"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "app/mainwindow/widgets/QtTheme.hpp"

namespace ferrow {

void setTextColor(QWidget* widget, const ThemeColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, toQColor(color));
    palette.setColor(QPalette::Text, toQColor(color));
    widget->setPalette(palette);
}

QLabel* makeLabel(const QString& text, const QFont& font, const ThemeColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    setTextColor(label, color);
    return label;
}

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QWidget(parent), mode_(mode) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setToolTip(QString());
    // The size hint follows the text's width, so the layout has to ask for it again.
    updateGeometry();
    update();
}

void ElidedLabel::setColor(const ThemeColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics m(font());
    return {m.horizontalAdvance(text_), m.height()};
}

// A minimum width of 0 lets a layout squeeze the label below its text, which paintEvent then
// shortens.
QSize ElidedLabel::minimumSizeHint() const { return {0, QFontMetrics(font()).height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(toQColor(color_));
    p.setFont(font());
    const QString shown = QFontMetrics(font()).elidedText(text_, mode_, width());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

ProgressLine::ProgressLine(QWidget* parent) : QWidget(parent) {
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ProgressLine::set(double fraction, bool indeterminate, const ThemeColor& tint,
                       std::chrono::system_clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    // The phase comes from the clock, not from a counter: it runs from 0 to 1 every 1.5 seconds,
    // so 0.75 s into a cycle it is 0.5. With a known fraction it stays 0, and the passing of time
    // alone then causes no repaint.
    const double phase = indeterminate ? std::fmod(seconds, 1.5) / 1.5 : 0;
    if (fraction == fraction_ && indeterminate == indeterminate_ && tint == tint_ && phase == phase_) return;
    fraction_ = std::clamp(fraction, 0.0, 1.0);
    indeterminate_ = indeterminate;
    tint_ = tint;
    phase_ = phase;
    update();
}

void ProgressLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0.5, 0.5, width() - 1.0, height() - 1.0);
    const double r = track.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(toQColor(Theme::system::black.withOpacity(0.08)));
    p.drawRoundedRect(track, r, r);
    p.setBrush(toQColor(tint_));
    if (indeterminate_) {
        const double w = track.width() * 0.3;
        // On a track 100 wide the 30-wide bar starts at -30, just out of sight, and ends at 100,
        // past the right end; the clip hides what sticks out.
        const double x = -w + phase_ * (track.width() + w);
        p.setClipRect(track);
        p.drawRoundedRect(QRectF(x, track.y(), w, track.height()), r, r);
    } else if (fraction_ > 0) {
        // Never narrower than the track is high, so a tiny fraction still shows as a full round
        // dot.
        p.drawRoundedRect(QRectF(track.x(), track.y(), std::max(track.height(), track.width() * fraction_), track.height()), r, r);
    }
}

RoundedPanel::RoundedPanel(QWidget* parent, double radius) : QWidget(parent), radius_(radius) {}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side puts the 1-pixel outline on whole pixels and keeps it inside
    // the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(toQColor(Theme::system::gray.withOpacity(0.3)), 1));
    p.setBrush(toQColor(Theme::system::controlBackground));
    p.drawRoundedRect(box, radius_, radius_);
}

}  // namespace ferrow
