/*
 * Keeps one measurement of this computer's clock and hands it to callers until it is too old. The
 * source, the stored result and the measuring itself are all guarded by one mutex.
 */
#include "metadata/clock/MacClock.hpp"

#include "metadata/clock/SNTPClient.hpp"

namespace ferrow {

MacClock::MacClock(std::shared_ptr<NetworkTime> source) : source_(std::move(source)) {}

MacClock& MacClock::shared() {
    static MacClock instance(std::make_shared<SNTPClient>("pool.ntp.org"));
    return instance;
}

void MacClock::setSource(std::shared_ptr<NetworkTime> source) {
    std::lock_guard<std::mutex> guard(lock_);
    source_ = std::move(source);
    cached_.reset();
}

std::optional<double> MacClock::offset(Instant now) {
    // Held during the measurement too, so a slow source also holds up setSource.
    std::lock_guard<std::mutex> guard(lock_);
    if (cached_ && std::chrono::duration<double>(now - cached_->first).count() < kShareSeconds) return cached_->second;
    const std::optional<double> measured = source_ ? source_->offsetSeconds() : std::nullopt;
    // Stored under the caller's `now`, so the age is counted in the callers' time.
    cached_ = {now, measured};
    return measured;
}

namespace ClockCheck {
std::optional<double> macClockOffset(std::chrono::system_clock::time_point now) {
    return MacClock::shared().offset(now);
}
}  // namespace ClockCheck

}  // namespace ferrow
