#include "app/widgets/mainwindow/FocusRing.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTextEdit>

#include <vector>

#include "app/widgets/mainwindow/QtTheme.hpp"

namespace ferrow {

namespace {

constexpr int kOutside = FocusRing::gap + FocusRing::thickness;

// A scroll view's viewport: what lies in it scrolls, and the ring with it.
bool isViewport(const QWidget* w) {
    const auto* scroll = w->parentWidget() ? qobject_cast<const QAbstractScrollArea*>(w->parentWidget()) : nullptr;
    return scroll && scroll->viewport() == w;
}

// The widget the ring lies on for `target`: its parent, or the nearest
// ancestor the ring fits in whole (never past a window or a viewport),
// and the ring's place in it.
std::pair<QWidget*, QRect> hostFor(const QWidget* target) {
    QWidget* host = target->parentWidget();
    QRect ring = QRect(target->pos(), target->size()).adjusted(-kOutside, -kOutside, kOutside, kOutside);
    while (!host->rect().contains(ring) && !host->isWindow() && !isViewport(host) && host->parentWidget()) {
        ring.translate(host->pos());
        host = host->parentWidget();
    }
    return {host, ring.intersected(host->rect())};
}

}  // namespace

// Follows the application's focus: the ring is moved to each control that
// takes the keyboard, and laid out again when the control or one of its
// ancestors moves, resizes, hides or shows.
class FocusRing::Follower : public QObject {
public:
    explicit Follower(QApplication& app) : QObject(&app) {
        connect(&app, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { ringRound(now); });
    }
    FocusRing* ring() const { return ring_; }

    void ringRound(QWidget* control) {
        for (const QPointer<QWidget>& w : watched_)
            if (w) w->removeEventFilter(this);
        watched_.clear();
        if (!control || !rings(control) || !control->parentWidget()) {
            if (ring_) {
                ring_->target_ = nullptr;
                ring_->hide();
            }
            return;
        }
        for (QWidget* w = control; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
            w->installEventFilter(this);
            watched_.emplace_back(w);
        }
        QWidget* host = hostFor(control).first;
        if (!ring_) ring_ = new FocusRing(host);
        else if (ring_->parentWidget() != host) ring_->setParent(host);
        ring_->target_ = control;
        ring_->place();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::ParentChange:
            case QEvent::EnabledChange:
                if (ring_ && ring_->target_) {
                    // A control moved to another parent needs another host.
                    if (event->type() == QEvent::ParentChange) ringRound(ring_->target_);
                    else ring_->place();
                }
                break;
            default: break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<FocusRing> ring_;
    std::vector<QPointer<QWidget>> watched_;
};

namespace {

QPointer<QObject> follower;

}  // namespace

void FocusRing::follow(QApplication& app) {
    if (follower) return;
    follower = new Follower(app);
}

FocusRing* FocusRing::shown() {
    auto* f = static_cast<Follower*>(follower.data());
    FocusRing* ring = f ? f->ring() : nullptr;
    return ring && ring->target_ && !ring->isHidden() ? ring : nullptr;
}

bool FocusRing::rings(const QWidget* control) {
    return qobject_cast<const QAbstractButton*>(control) || qobject_cast<const QComboBox*>(control) ||
           qobject_cast<const QAbstractSpinBox*>(control) || qobject_cast<const QAbstractSlider*>(control) ||
           qobject_cast<const QLineEdit*>(control) || qobject_cast<const QTextEdit*>(control) ||
           qobject_cast<const QPlainTextEdit*>(control) || qobject_cast<const QAbstractItemView*>(control) ||
           qobject_cast<const QTabBar*>(control);
}

FocusRing::FocusRing(QWidget* parent) : QWidget(parent) {
    setObjectName("focusRing");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void FocusRing::place() {
    if (!target_ || !target_->isVisibleTo(target_->window()) || !parentWidget()) {
        hide();
        return;
    }
    const auto [host, box] = hostFor(target_);
    if (host != parentWidget()) setParent(host);
    setGeometry(box);
    raise();
    show();
    update();
}

void FocusRing::paintEvent(QPaintEvent*) {
    if (!target_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(toQColor(Theme::sky));
    pen.setWidthF(thickness);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // The control's box where this ring lies, and the ring round it.
    const QRect control(target_->mapTo(window(), QPoint(0, 0)) - mapTo(window(), QPoint(0, 0)), target_->size());
    const double out = gap + thickness / 2.0;
    p.drawRoundedRect(QRectF(control).adjusted(-out, -out, out, out), 5 + gap, 5 + gap);
}

}  // namespace ferrow
