#pragma once
// A main queue on virtual time: posted work waits until the test runs the
// queue, delayed work until the test advances the clock past its time. Any
// thread may post; only the test's thread runs the work, as the main thread
// would.

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

#include "app/base/MainQueue.hpp"
#include "support/Eventually.hpp"

namespace ferrow::test {

class VirtualQueue : public MainQueue {
public:
    VirtualQueue() : now_(std::chrono::system_clock::from_time_t(1'800'000'000)) {}

    void post(std::function<void()> work) override {
        std::lock_guard<std::mutex> guard(lock_);
        ready_.push_back(std::move(work));
    }
    void after(double seconds, std::function<void()> work) override {
        std::lock_guard<std::mutex> guard(lock_);
        timed_.emplace(std::make_pair(now_ + span(seconds), order_++), std::move(work));
    }
    TimePoint now() const override {
        std::lock_guard<std::mutex> guard(lock_);
        return now_;
    }

    // Runs the posted work (and what it posts) until none is left.
    void runReady() {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (ready_.empty()) return;
                work = std::move(ready_.front());
                ready_.pop_front();
            }
            work();
        }
    }

    // Runs the posted work, also what other threads post meanwhile, until
    // `done` holds; false when it does not within the limit (real seconds).
    bool runUntil(const std::function<bool()>& done, double seconds = 60) {
        return eventually([&] {
            runReady();
            return done();
        }, seconds);
    }

    // Moves the clock forward, running every delayed work that falls due,
    // in time order, at its own time.
    void advance(double seconds) {
        const TimePoint end = now() + span(seconds);
        runReady();
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (timed_.empty() || timed_.begin()->first.first > end) break;
                now_ = timed_.begin()->first.first;
                work = std::move(timed_.begin()->second);
                timed_.erase(timed_.begin());
            }
            work();
            runReady();
        }
        std::lock_guard<std::mutex> guard(lock_);
        now_ = end;
    }

    // How much posted work waits for the next run.
    std::size_t readyCount() const {
        std::lock_guard<std::mutex> guard(lock_);
        return ready_.size();
    }

    std::size_t pendingTimers() const {
        std::lock_guard<std::mutex> guard(lock_);
        return timed_.size();
    }

    static std::chrono::system_clock::duration span(double seconds) {
        return std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
    }

private:
    mutable std::mutex lock_;
    TimePoint now_;
    std::deque<std::function<void()>> ready_;
    std::map<std::pair<TimePoint, long>, std::function<void()>> timed_;
    long order_ = 0;
};

}  // namespace ferrow::test
