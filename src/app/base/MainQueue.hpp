#pragma once
// The application's main queue, as the model sees it: work posted from any
// thread runs later on the main thread, in posting order; delayed work runs
// on the main thread after its delay. The Qt application gives the real
// queue; tests give one that runs on virtual time, so every delay is exact.

#include <chrono>
#include <functional>

namespace ferrow {

class MainQueue {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    virtual ~MainQueue() = default;
    // From any thread: run `work` on the main thread, after what was posted before.
    virtual void post(std::function<void()> work) = 0;
    // From the main thread: run `work` on the main thread `seconds` from now.
    virtual void after(double seconds, std::function<void()> work) = 0;
    // The queue's clock: what "now" is for the model.
    virtual TimePoint now() const = 0;
};

}  // namespace ferrow
