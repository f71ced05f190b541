// The list of a run's questions: each question's stable name finds it
// again, and its answer has one type, checked when the code compiles.

#include <gtest/gtest.h>

#include <concepts>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/run/SessionPrompts.hpp"
#include "engine/shared/RunQuestions.hpp"
#include "engine/shared/questions/QuestionList.hpp"

namespace ferrow {
namespace {

// Whether prompts answer question Q with an A, and nothing else.
template <class Q, class A>
concept AskedFor = requires(SessionPrompts& prompts, const Q& q) {
    { prompts.ask(q, 1.0) } -> std::same_as<A>;
};
static_assert(AskedFor<question::AlreadyUploaded, bool>);

static_assert(AskedFor<question::StagingShortage, std::optional<std::string>>);
static_assert(AskedFor<question::SlowLink, SlowLinkAnswer>);
static_assert(!AskedFor<question::LargeCard, bool>);

// Whether a run's owner may answer question Q with a handler returning R.
template <class Q, class R>
concept AnsweredBy = requires(RunQuestions& questions, R (*handler)(const Q&)) {
    questions.answerWith<Q>(handler);
};
static_assert(AnsweredBy<question::StagingShortage, std::optional<std::string>>);
static_assert(!AnsweredBy<question::LargeCard, bool>);

TEST(QuestionList, EachNameFindsItsQuestionAndNoOther) {
    std::set<std::string_view> names;
    std::size_t index = 0;
    forEachQuestion([&]<class Q>(std::type_identity<Q>) {
        EXPECT_TRUE(names.insert(Q::name).second) << Q::name << " is named twice";
        EXPECT_EQ(questionIndex(Q::name), index) << Q::name;
        EXPECT_EQ(questionName(AnyQuestion(Q{})), Q::name);
        ++index;
    });
    EXPECT_EQ(index, std::tuple_size_v<QuestionList>);
    EXPECT_EQ(questionIndex("grace"), std::nullopt);
    EXPECT_EQ(questionIndex("Mission"), std::nullopt) << "names are matched exactly";
}

// Prompts that show no question at all.
class Silent : public SessionPrompts {
public:
    bool graceCancelled(double) override { return false; }
};

TEST(QuestionList, AQuestionNobodyShowsOrAnswersTakesItsFallback) {
    Silent silent;
    SessionPrompts& prompts = silent;
    const RunQuestions unanswered;
    forEachQuestion([&]<class Q>(std::type_identity<Q>) {
        EXPECT_EQ(prompts.ask(Q{}, 30), Q::fallback()) << Q::name;
        EXPECT_EQ(unanswered.ask(Q{}), Q::fallback()) << Q::name;
    });
    // The fallbacks change nothing.
    EXPECT_EQ(question::Mission::fallback(), std::nullopt);
    EXPECT_FALSE(question::AlreadyUploaded::fallback());
    EXPECT_EQ(question::NewSerial::fallback(), NewSerialAnswer(NewSerialSkip{"timeout"}));
    EXPECT_FALSE(question::Derivative::fallback());
    EXPECT_EQ(question::NameCard::fallback(), NameCardAnswer(NameCardSkipOnce{}));
    EXPECT_EQ(question::NameDevice::fallback(), NameDeviceAnswer(NameDeviceSkipOnce{}));
    EXPECT_EQ(question::SlowLink::fallback(), SlowLinkAnswer::continueOnce);
    EXPECT_EQ(question::StagingShortage::fallback(), std::nullopt);
}

}  // namespace
}  // namespace ferrow
