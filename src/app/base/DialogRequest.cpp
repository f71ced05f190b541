/*
 * Blocks one thread on a question until another thread answers it or it gives up. settle stores
 * the answer under lock_ and wakes waitForAny, which also wakes at each poll to ask expired.
 * Whichever sets done_ first fixes value_, and later answers are dropped.
 */
#include "app/base/DialogRequest.hpp"

#include <atomic>

namespace ferrow {

namespace {

std::uint64_t nextID() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

std::chrono::system_clock::duration seconds(double s) {
    return std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(s));
}

}  // namespace

// created is declared before clock_, so clock() is called before the clock is moved away.
DialogRequest::DialogRequest(Kind k, double t, Clock clock)
    : id(nextID()), kind(std::move(k)), timeout(t), created(clock()), clock_(std::move(clock)) {
    deadline_ = created + seconds(timeout);
}

void DialogRequest::markShown() {
    std::lock_guard<std::mutex> guard(lock_);
    if (shownAt_) return;
    shownAt_ = clock_();
    deadline_ = *shownAt_ + seconds(timeout);
}

void DialogRequest::settle(AnyAnswer answer) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (done_) return;
        done_ = true;
        value_ = std::move(answer);
    }
    signalled_.notify_all();
}

bool DialogRequest::expired(TimePoint now) const {
    std::lock_guard<std::mutex> guard(lock_);
    if (!shownAt_) return now > created + seconds(timeout + unshownGraceSec);
    // With a timeout of 60 s, a request gives up 63 s after it was shown, or 1860 s after creation
    // if it never was.
    return now > *shownAt_ + seconds(timeout + shownGraceSec);
}

AnyAnswer DialogRequest::waitForAny(double pollSeconds) {
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(lock_);
            if (signalled_.wait_for(guard, std::chrono::duration<double>(pollSeconds), [this] { return done_; }))
                return value_;
        }
        // expired takes lock_ itself, and one thread must not lock a std::mutex twice, so the
        // guard above has to end first.
        if (expired(clock_())) {
            std::lock_guard<std::mutex> guard(lock_);
            // An answer may have come between the two locks, and it is kept. Either way done_ is
            // now set and the next pass returns at once.
            if (!done_) {
                done_ = true;
                value_ = std::monostate{};
            }
        }
    }
}

DialogRequest::TimePoint DialogRequest::deadline() const {
    std::lock_guard<std::mutex> guard(lock_);
    return deadline_;
}

std::optional<DialogRequest::TimePoint> DialogRequest::shownAt() const {
    std::lock_guard<std::mutex> guard(lock_);
    return shownAt_;
}

bool DialogRequest::isDone() const {
    std::lock_guard<std::mutex> guard(lock_);
    return done_;
}

}  // namespace ferrow
