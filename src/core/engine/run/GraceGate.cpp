/*
 * Pairs a flag with a semaphore: the flag, read under the mutex, answers later or repeated waits
 * at once, and the semaphore wakes a wait already blocked.
 */
#include "engine/run/GraceGate.hpp"

#include <chrono>

namespace ferrow {

bool GraceGate::wait(double seconds) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (cancelled_) return true;
    }
    // Zero, negative numbers and NaN all end here, polling without blocking.
    if (!(seconds > 0)) return sem_.try_acquire();
    // Seconds beyond a year are a year: the deadline arithmetic stays finite.
    const double bounded = seconds < 365.0 * 86400 ? seconds : 365.0 * 86400;
    const auto span = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(bounded));
    return sem_.try_acquire_for(span);
}

void GraceGate::cancel() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        cancelled_ = true;
    }
    // Released after the flag is set, so the woken thread finds isCancelled() true.
    sem_.release();
}

bool GraceGate::isCancelled() const {
    std::lock_guard<std::mutex> guard(lock_);
    return cancelled_;
}

}  // namespace ferrow
