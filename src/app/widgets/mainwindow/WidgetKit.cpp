/*
 * Supplies the small painted pieces of the main window and the helpers that colour its labels. The
 * setters store what to show and ask for a repaint when it differs; the paint methods then draw
 * from those stored values and the widget's current size. The elided label measures its font's ink
 * the same way for its size hints and for its baseline, so the height it asks for is the height
 * its text needs. The progress line keeps no timer: its stripe moves because the caller passes in
 * a new time.
 */
#include "app/widgets/mainwindow/WidgetKit.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "app/widgets/mainwindow/QtTheme.hpp"

namespace ferrow {

void setTextColor(QWidget* widget, const ThemeColor& color) {
    // Works on a copy of the palette, so roles other than the two text ones keep their colours.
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
    // The size hint is measured from the text, so the layout has to ask for it again; a new colour
    // needs a repaint alone.
    updateGeometry();
    update();
}

void ElidedLabel::setColor(const ThemeColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

namespace {

// What a line of the font may cover, above and below its baseline (as a
// y range with the baseline at 0): the font's ascent and descent, and the
// ink of an underscore and of descenders, which some fonts draw below their
// stated descent. A label this tall draws "root_000001" with its "_".
struct LineInk {
    int top = 0;     // negative: above the baseline
    int bottom = 0;  // one past the lowest row
    int height() const { return bottom - top; }
};

LineInk lineInk(const QFontMetrics& m) {
    const QRect ink = m.boundingRect(QStringLiteral("_gjpqy|ÅÉ"));
    // QRect::bottom() is the last row itself, so 1 is added to get one past it, and 1 more leaves
    // a spare row. With ascent 12, descent 4 and ink from -11 to 4, this gives top -12, bottom 6
    // and height 18.
    return {std::min(-m.ascent(), ink.top()), std::max(m.descent(), ink.bottom() + 1) + 1};
}

}  // namespace

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics m(font());
    return {m.horizontalAdvance(text_), lineInk(m).height()};
}

// A minimum width of 0 lets a layout squeeze the label to any width; the text is then cut when
// painted.
QSize ElidedLabel::minimumSizeHint() const { return {0, lineInk(QFontMetrics(font())).height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(toQColor(color_));
    p.setFont(font());
    const QFontMetrics m(font());
    const QString shown = m.elidedText(text_, mode_, width());
    // The line's ink centred in the label, the baseline placed from it.
    const LineInk ink = lineInk(m);
    // ink.top is negative, so subtracting it moves down from the top of the ink to the baseline:
    // height 24 with ink from -12 to 6 gives 3 + 12 = 15.
    const int baseline = (height() - ink.height()) / 2 - ink.top;
    p.drawText(QPoint(0, baseline), shown);
}

ProgressLine::ProgressLine(QWidget* parent) : QWidget(parent) {
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ProgressLine::set(double fraction, bool indeterminate, const ThemeColor& tint,
                       std::chrono::system_clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    // The place within a 1.5 second cycle, from 0 up to 1: at 10.0 seconds the remainder is 1.0,
    // so the phase is about 0.67. Two calls with different times thus repaint the stripe even when
    // nothing else changed.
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
        // The stripe starts wholly left of the track and ends wholly right of it. For a track 199
        // wide, w is 59.7 and x runs from -59.7 to 199; the clip hides what lies outside.
        const double x = -w + phase_ * (track.width() + w);
        p.setClipRect(track);
        p.drawRoundedRect(QRectF(x, track.y(), w, track.height()), r, r);
    } else if (fraction_ > 0) {
        // A small fraction is still drawn as wide as the track is high, so its round ends keep
        // their shape: 1 % of 199 would be 2, but 5 is drawn.
        p.drawRoundedRect(QRectF(track.x(), track.y(), std::max(track.height(), track.width() * fraction_), track.height()), r, r);
    }
}

RoundedPanel::RoundedPanel(QWidget* parent, double radius) : QWidget(parent), radius_(radius) {}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side keeps the 1 pixel outline inside the widget instead of cutting
    // it in half.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(toQColor(Theme::system::gray.withOpacity(0.3)), 1));
    p.setBrush(toQColor(Theme::system::controlBackground));
    p.drawRoundedRect(box, radius_, radius_);
}

}  // namespace ferrow
