/*
 * Hands closures to the event loop of the context object's thread, in turn or after a delay in
 * seconds.
 */
#include "app/widgets/shell/QtMainQueue.hpp"

#include <QMetaObject>
#include <QTimer>

#include <cmath>

namespace ferrow {

void QtMainQueue::post(std::function<void()> work) {
    QMetaObject::invokeMethod(context_, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

void QtMainQueue::after(double seconds, std::function<void()> work) {
    // Negative delays count as zero; 0.0336 s rounds to 34 ms.
    const int ms = static_cast<int>(std::lround(std::max(0.0, seconds) * 1000));
    QTimer::singleShot(ms, context_, [work = std::move(work)] { work(); });
}

}  // namespace ferrow
