#pragma once
// Waiting in tests for something another thread or process does.

#include <chrono>
#include <functional>
#include <thread>

namespace ferrow::test {

// Polls until the condition holds or `seconds` pass; true when it held. The
// default is for what must happen, however loaded the machine: it bounds
// only how long a test that fails takes to say so. A check that something
// does not happen names its own, short, time. A condition that costs a
// round trip to another process names a longer pause between its checks.
inline bool eventually(const std::function<bool()>& condition, double seconds = 60,
                       std::chrono::milliseconds every = std::chrono::milliseconds(2)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

}  // namespace ferrow::test
