/*
 * Keeps the pending closures in one list under a mutex, to be run in order or dropped.
 */
#include "engine/copy/WithheldReports.hpp"

#include <utility>

namespace ferrow {

void WithheldReports::hold(std::function<void()> tell) {
    std::lock_guard<std::mutex> guard(lock_);
    held_.push_back(std::move(tell));
}

void WithheldReports::release() {
    std::vector<std::function<void()>> told;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Swapped out so the reports run unlocked: one that calls hold() would otherwise deadlock.
        told.swap(held_);
    }
    for (const auto& tell : told) tell();
}

std::size_t WithheldReports::withdraw() {
    std::lock_guard<std::mutex> guard(lock_);
    const std::size_t count = held_.size();
    held_.clear();
    return count;
}

}  // namespace ferrow
