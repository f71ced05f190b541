#pragma once
// One question of a card run waiting for the pilot. The run's thread blocks
// in wait(); the main thread shows it (markShown) and answers it (complete).
// The first of an answer and the give-up in wait() wins. The answer is
// typed by the question: complete<Q> takes Q::Answer and nothing else.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "engine/shared/questions/QuestionList.hpp"

namespace ferrow {

class DialogRequest {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    using Clock = std::function<TimePoint()>;

    // The question and its data: one of QuestionList.
    using Kind = AnyQuestion;
    // Completing without an answer: the question takes its fallback.
    struct NoAnswer {};

    // A question not yet shown gives up this long after its own time-out; a
    // shown one this long after the view's countdown ended.
    static constexpr double unshownGraceSec = 1800;
    static constexpr double shownGraceSec = 3;

    DialogRequest(Kind kind, double timeout, Clock clock);

    const std::uint64_t id;
    const Kind kind;
    const double timeout;
    std::string laneKey;  // set before the request is queued
    const TimePoint created;

    // The first call starts the countdown: deadline = now + timeout.
    void markShown();
    // The first call stores the answer. Only an answer to the question the
    // request holds is taken; an answer of another type does not compile.
    template <Question Q>
    void complete(typename Q::Answer answer) {
        if (!std::holds_alternative<Q>(kind)) return;
        settle(Answered<Q>{std::move(answer)});
    }
    void complete(NoAnswer) { settle(std::monostate{}); }
    // Blocks until answered or given up; the answer to Q, or none.
    template <Question Q>
    std::optional<typename Q::Answer> wait(double pollSeconds = 1.0) {
        AnyAnswer answer = waitForAny(pollSeconds);
        if (auto* given = std::get_if<Answered<Q>>(&answer)) return std::move(given->value);
        return std::nullopt;
    }

    TimePoint deadline() const;
    std::optional<TimePoint> shownAt() const;
    bool isDone() const;
    // Whether the request has given up by `now` (see wait()).
    bool expired(TimePoint now) const;

private:
    void settle(AnyAnswer answer);
    AnyAnswer waitForAny(double pollSeconds);

    Clock clock_;
    mutable std::mutex lock_;
    std::condition_variable signalled_;
    TimePoint deadline_;
    std::optional<TimePoint> shownAt_;
    AnyAnswer value_;
    bool done_ = false;
};

}  // namespace ferrow
