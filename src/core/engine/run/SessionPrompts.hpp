#pragma once
// The questions a card run may put to the pilot. Each blocks the calling
// run thread until the pilot answers or the question's time runs out.
//
// There is one ask() per question of QuestionList, typed by the question:
// ask(question::SlowLink{...}, timeout) returns a SlowLinkAnswer. An
// implementation overrides the questions it shows; one that leaves a
// question out answers it with the question's fallback, which changes
// nothing (skip naming once, continue over the drone link once, no staging
// place, ...). An implementation that answers every question the same way
// derives from AnswersEveryQuestion instead.

#include "engine/shared/questions/QuestionList.hpp"

namespace ferrow {

template <Question Q>
class Asks {
public:
    virtual ~Asks() = default;
    virtual typename Q::Answer ask(const Q& question, double timeout) {
        (void)question;
        (void)timeout;
        return Q::fallback();
    }
};

namespace question_detail {
template <class... Qs>
class AsksEach : public Asks<Qs>... {
public:
    using Asks<Qs>::ask...;
};
}  // namespace question_detail

class SessionPrompts : public question_detail::Apply<question_detail::AsksEach, QuestionList>::type {
public:
    ~SessionPrompts() override = default;

    // The grace countdown before a card is touched; true = the pilot cancelled.
    virtual bool graceCancelled(double seconds) = 0;
};

// A SessionPrompts whose every ask() goes to Impl::answer(question, timeout),
// a template over the questions.
namespace question_detail {
template <class Impl, class... Qs>
class AnswersEach;
template <class Impl>
class AnswersEach<Impl> : public SessionPrompts {};
template <class Impl, class Q, class... Rest>
class AnswersEach<Impl, Q, Rest...> : public AnswersEach<Impl, Rest...> {
public:
    using AnswersEach<Impl, Rest...>::ask;
    typename Q::Answer ask(const Q& question, double timeout) override {
        return static_cast<Impl&>(*this).answer(question, timeout);
    }
};
template <class Impl>
struct AnswersEachOf {
    template <class... Qs>
    using type = AnswersEach<Impl, Qs...>;
};
}  // namespace question_detail

template <class Impl>
using AnswersEveryQuestion =
    typename question_detail::Apply<question_detail::AnswersEachOf<Impl>::template type, QuestionList>::type;

}  // namespace ferrow
