#pragma once
// The main queue of the Qt application: posted work runs on the thread of
// the QApplication, through its event loop.

#include <QObject>

#include "app/base/MainQueue.hpp"

namespace ferrow {

class QtMainQueue : public MainQueue {
public:
    // `context` lives on the main thread; work for a destroyed context is dropped.
    explicit QtMainQueue(QObject* context) : context_(context) {}

    void post(std::function<void()> work) override;
    void after(double seconds, std::function<void()> work) override;
    TimePoint now() const override { return std::chrono::system_clock::now(); }

private:
    QObject* context_;
};

}  // namespace ferrow
