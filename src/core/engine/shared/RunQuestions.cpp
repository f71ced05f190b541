/*
 * Keeps one clock-finding handler and calls a copy of it, so a handler may set another during its
 * own call without deadlocking on the mutex.
 */
#include "engine/shared/RunQuestions.hpp"

#include <utility>

namespace ferrow {

void RunQuestions::setClockFindingHandler(ClockFindingHandler handler) {
    std::lock_guard<std::mutex> guard(lock_);
    onClockFinding_ = std::move(handler);
}

void RunQuestions::reportClockFinding(const ClockCheck::Verdict& verdict) const {
    ClockFindingHandler handler;
    {
        std::lock_guard<std::mutex> guard(lock_);
        handler = onClockFinding_;
    }
    if (handler) handler(verdict);
}

}  // namespace ferrow
