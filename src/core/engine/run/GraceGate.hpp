#pragma once
// The cancellable wait that a card run's grace countdown blocks on. The
// admission controller makes one per admitted run, so that snooze and window
// close can cut the countdown short; the run's prompts wait on it. Shared by
// reference between both sides.

#include <mutex>
#include <semaphore>

namespace ferrow {

class GraceGate {
public:
    GraceGate() = default;
    GraceGate(const GraceGate&) = delete;
    GraceGate& operator=(const GraceGate&) = delete;

    // Blocks for at most `seconds`; true when the gate was cancelled (before
    // or during the wait), false when the time ran out.
    bool wait(double seconds);
    // Marks the gate cancelled and wakes one waiter. A gate stays cancelled.
    void cancel();
    bool isCancelled() const;

private:
    std::counting_semaphore<> sem_{0};
    mutable std::mutex lock_;
    bool cancelled_ = false;
};

}  // namespace ferrow
