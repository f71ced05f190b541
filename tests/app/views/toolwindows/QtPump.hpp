#pragma once
// Waiting in widget tests and pictures for work the Qt event loop delivers.

#include <QCoreApplication>
#include <QElapsedTimer>

namespace ferrow::test {

// Runs Qt's events until the condition holds (or 10 s pass).
template <class Condition>
bool pumpUntil(Condition condition, int ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace ferrow::test
