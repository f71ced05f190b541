#pragma once
// The questions a card run's steps ask its owner, and the findings they
// tell it, while they work: each goes to the handler the owner set, or to
// no one. A step asks through these and never knows who answers.
//
// Shared by the run thread and its helpers; the handlers are guarded, and a
// handler is called outside the guard.

#include <functional>
#include <mutex>
#include <tuple>
#include <utility>

#include "engine/shared/questions/QuestionList.hpp"

namespace ferrow {

namespace ClockCheck {
struct Verdict;
}

class RunQuestions {
public:
    template <Question Q>
    using Handler = std::function<typename Q::Answer(const Q&)>;

    template <Question Q>
    void answerWith(Handler<Q> handler) {
        std::lock_guard<std::mutex> guard(lock_);
        std::get<Handler<Q>>(handlers_) = std::move(handler);
    }
    // The owner's answer; the question's fallback when no one answers.
    template <Question Q>
    typename Q::Answer ask(const Q& question) const {
        Handler<Q> handler;
        {
            std::lock_guard<std::mutex> guard(lock_);
            handler = std::get<Handler<Q>>(handlers_);
        }
        if (!handler) return Q::fallback();
        return handler(question);
    }

    // Told of each recording device whose clock the clock check doubts.
    using ClockFindingHandler = std::function<void(const ClockCheck::Verdict&)>;
    void setClockFindingHandler(ClockFindingHandler handler);
    void reportClockFinding(const ClockCheck::Verdict& verdict) const;

private:
    template <class... Qs>
    using Handlers = std::tuple<Handler<Qs>...>;

    mutable std::mutex lock_;
    question_detail::Apply<Handlers, QuestionList>::type handlers_;
    ClockFindingHandler onClockFinding_;
};

}  // namespace ferrow
