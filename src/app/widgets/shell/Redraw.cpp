/*
 * Gathers model changes and timed requests into one single-shot timer whose timeout draws. While
 * the watched view is hidden, requests only set a flag, and the next Show event draws once for all
 * of them. A separate helper ties any timer to a widget's visibility.
 */
#include "app/widgets/shell/Redraw.hpp"

#include <QEvent>

#include <cmath>

namespace ferrow {

Redraw::Redraw(QObject* parent, std::function<void()> draw, int burstMs)
    : QObject(parent), draw_(std::move(draw)), burstMs_(burstMs) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { draw_(); });
}

void Redraw::follow(const Changed& changes) { listening_.push_back(changes.listen([this] { changed(); })); }

void Redraw::onlyWhileShown(QWidget* view) {
    shownView_ = view;
    view->installEventFilter(this);
}

bool Redraw::eventFilter(QObject* watched, QEvent* event) {
    if (watched == shownView_) {
        if (event->type() == QEvent::Show && missed_) {
            missed_ = false;
            draw_();
        }
        if (event->type() == QEvent::Hide && timer_.isActive()) {
            timer_.stop();
            missed_ = true;  // drawn when it shows again
        }
    }
    return false;
}

void Redraw::changed() {
    if (shownView_ && !shownView_->isVisible()) {
        missed_ = true;
        return;
    }
    drawWithin(burstMs_);
}

void Redraw::again(std::optional<double> seconds) {
    if (!seconds) return;
    if (shownView_ && !shownView_->isVisible()) {
        missed_ = true;
        return;
    }
    // At least 1 ms: 0.0002 s would round to 0, while 0.25 s gives 250.
    drawWithin(std::max(1, int(std::lround(*seconds * 1000))));
}

void Redraw::drawWithin(int ms) {
    // The earlier draw wins: with 20 ms left, a request for 33 changes nothing; with 500 left, it
    // restarts the timer at 33. A steady stream of changes therefore can't keep putting the draw
    // off.
    if (timer_.isActive() && timer_.remainingTime() <= ms) return;
    timer_.start(ms);
}

namespace {

class WhileShown : public QObject {
public:
    WhileShown(QTimer* timer, QWidget* widget, std::function<void()> shown)
        : QObject(widget), timer_(timer), shown_(std::move(shown)) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show && !timer_->isActive()) {
            timer_->start();
            if (shown_) shown_();
        }
        if (event->type() == QEvent::Hide) timer_->stop();
        return false;
    }

private:
    QTimer* timer_;
    std::function<void()> shown_;
};

}  // namespace

void runWhileShown(QTimer* timer, QWidget* widget, std::function<void()> shown) {
    // Owned by the widget as its child, so the filter goes when the widget does.
    new WhileShown(timer, widget, std::move(shown));
    if (widget->isVisible()) timer->start();
    else timer->stop();
}

}  // namespace ferrow
