/*
 * Posts records one by one from a serial queue and remembers which arrived. Queued work holds the
 * shared state, not this object. Only `lines` is read from other threads, so only it needs the
 * lock.
 */
#include "platform/LiveShipped.hpp"

#include "platform/LogShipping.hpp"

namespace ferrow {

LiveShipped::LiveShipped(Now now) : state_(std::make_shared<State>()) { state_->now = std::move(now); }

void LiveShipped::configure(std::string url, std::map<std::string, std::string> headers,
                            std::shared_ptr<HTTPPosting> http) {
    // Set on the queue, so that posts already queued see a consistent target.
    queue_.async([state = state_, url = std::move(url), headers = std::move(headers), http = std::move(http)]() mutable {
        state->url = std::move(url);
        state->headers = std::move(headers);
        state->http = std::move(http);
    });
}

void LiveShipped::ship(std::string recordText) {
    queue_.async([state = state_, text = std::move(recordText)] { state->postOne(text); });
}

void LiveShipped::drain() { queue_.sync(); }

std::set<std::string> LiveShipped::lines() const {
    std::lock_guard guard(state_->lock);
    return state_->lines;
}

void LiveShipped::State::postOne(const std::string& recordText) {
    if (!http) return;
    if (now() < pausedUntil) return;  // goes out with the batch
    const auto line = LogShipping::shippedLine(recordText);
    // A text that cannot be shipped counts neither as delivered nor as a failure.
    if (!line) return;
    if (http->post(url, headers, *line + "\n", LogShipping::timeoutSec)) {
        std::lock_guard guard(lock);
        // Keeps the text as given, not the altered line that was posted, so callers can match it
        // against their own records.
        lines.insert(recordText);
        failures = 0;
        return;
    }
    if (++failures >= failuresBeforePause) {
        pausedUntil = now() + pause;
        // Counting restarts, so after the pause it again takes three failures in a row to pause.
        failures = 0;
    }
}

}  // namespace ferrow
