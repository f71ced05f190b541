#pragma once
// Every question a card run may put to the pilot, listed once. The prompts
// interface, the app's requests and views, the defaults, the driver's
// answer names and the gallery all follow from this list: a question is
// its own header (its payload, its Answer type, its fallback and its
// stable name) plus its line here.

#include <concepts>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "engine/shared/questions/AlreadyUploaded.hpp"
#include "engine/shared/questions/Derivative.hpp"
#include "engine/shared/questions/LargeCard.hpp"
#include "engine/shared/questions/Mission.hpp"
#include "engine/shared/questions/NameCard.hpp"
#include "engine/shared/questions/NameDevice.hpp"
#include "engine/shared/questions/NewSerial.hpp"
#include "engine/shared/questions/SlowLink.hpp"
#include "engine/shared/questions/StagingShortage.hpp"

namespace ferrow {

using QuestionList = std::tuple<question::Mission, question::AlreadyUploaded, question::NewSerial,
                                question::Derivative, question::LargeCard, question::NameCard,
                                question::NameDevice, question::SlowLink, question::StagingShortage>;

namespace question_detail {
template <class Q, class List>
struct InList;
template <class Q, class... Qs>
struct InList<Q, std::tuple<Qs...>> : std::bool_constant<(std::is_same_v<Q, Qs> || ...)> {};

template <template <class...> class To, class List>
struct Apply;
template <template <class...> class To, class... Qs>
struct Apply<To, std::tuple<Qs...>> {
    using type = To<Qs...>;
};
}  // namespace question_detail

// A question of the list: it names its Answer type, its fallback (taken
// when the pilot gives no answer) and its stable name.
template <class Q>
concept Question = question_detail::InList<Q, QuestionList>::value && requires {
    typename Q::Answer;
    { Q::fallback() } -> std::same_as<typename Q::Answer>;
    { Q::name } -> std::convertible_to<std::string_view>;
};

// The answer to question Q, told apart from an answer of the same type to
// another question.
template <Question Q>
struct Answered {
    typename Q::Answer value;
};

namespace question_detail {
template <class... Qs>
using AnyOf = std::variant<Qs...>;
template <class... Qs>
using AnyAnswerOf = std::variant<std::monostate, Answered<Qs>...>;
}  // namespace question_detail

// One of the questions, with its payload.
using AnyQuestion = typename question_detail::Apply<question_detail::AnyOf, QuestionList>::type;
// No answer (monostate), or the answer to one question.
using AnyAnswer = typename question_detail::Apply<question_detail::AnyAnswerOf, QuestionList>::type;

// Calls f(std::type_identity<Q>{}) for every question, in list order.
template <class F>
constexpr void forEachQuestion(F&& f) {
    [&]<class... Qs>(std::type_identity<std::tuple<Qs...>>) {
        (f(std::type_identity<Qs>{}), ...);
    }(std::type_identity<QuestionList>{});
}

// The position in the list of the question with this stable name.
constexpr std::optional<std::size_t> questionIndex(std::string_view name) {
    std::optional<std::size_t> found;
    std::size_t i = 0;
    forEachQuestion([&]<class Q>(std::type_identity<Q>) {
        if (Q::name == name) found = i;
        ++i;
    });
    return found;
}

// The stable name of the question a request holds.
constexpr std::string_view questionName(const AnyQuestion& q) {
    return std::visit([](const auto& held) { return std::string_view(std::decay_t<decltype(held)>::name); }, q);
}

}  // namespace ferrow
