#pragma once
// When a view draws: once soon after the models it shows change (a burst of
// changes, as a run's progress brings, gives one draw), and again when the
// view itself says that what it shows moves on with time. Its one timer is
// single-shot and started only by a change or by a view that moves, so a
// view over models that do not change never wakes up.

#include <QObject>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "app/base/Changed.hpp"

namespace ferrow {

class Redraw : public QObject {
public:
    // How soon after a change the view draws: changes within it are drawn
    // together (about 30 draws a second at most).
    static constexpr int burstMs = 33;

    Redraw(QObject* parent, std::function<void()> draw, int burstMs = Redraw::burstMs);

    // Draws after every change of `changes` from now on.
    void follow(const Changed& changes);
    // Draws only while `view` is shown: a change while it is hidden waits,
    // and the view draws at once when it shows again. For a window or a
    // panel that is often off screen.
    void onlyWhileShown(QWidget* view);
    // A model changed: draws within the burst time.
    void changed();
    // What the view shows moves on: draws again `seconds` from now (sooner
    // when a change comes first); none: no draw until the next change.
    void again(std::optional<double> seconds);
    // A draw is due.
    [[nodiscard]] bool pending() const { return timer_.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void drawWithin(int ms);

    std::function<void()> draw_;
    QWidget* shownView_ = nullptr;
    bool missed_ = false;  // a change came while the view was hidden
    int burstMs_;
    QTimer timer_;
    std::vector<Changed::Listening> listening_;
};

// Runs `timer` only while `widget` is shown: it starts when the widget
// shows and stops when it is hidden, so a view that is not on screen keeps
// no timer going. `shown`, when given, runs each time the widget shows
// (a view brought up draws at once, not a tick later).
void runWhileShown(QTimer* timer, QWidget* widget, std::function<void()> shown = {});

}  // namespace ferrow
