#pragma once
// Waiting in tests for something another thread or process does.

#include <chrono>
#include <functional>
#include <thread>

namespace ferrow::test {

// Polls until the condition holds or `seconds` pass; true when it held.
inline bool eventually(const std::function<bool()>& condition, double seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace ferrow::test
