// The scripted pilot: an answer given under a question's name reaches that
// question, a question without one takes its fallback as if its countdown
// ran out, and an answer for a question that takes none is refused.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "ScriptedPrompts.hpp"

namespace ferrow::driver {
namespace {

TEST(ScriptedPrompts, EveryQuestionIsAKindAndUnansweredTakesItsFallback) {
    ScriptedPrompts pilot({}, nullptr);
    SessionPrompts& prompts = pilot;
    forEachQuestion([&]<class Q>(std::type_identity<Q>) {
        // Every question may be answered but the large-card notice, which
        // only asks to be seen: an answer for it is refused, not dropped.
        EXPECT_EQ(ScriptedPrompts::isKind(std::string(Q::name)), Q::name != question::LargeCard::name) << Q::name;
        EXPECT_EQ(prompts.ask(Q{}, 30), Q::fallback()) << Q::name;
    });
    EXPECT_TRUE(ScriptedPrompts::isKind("grace"));
    EXPECT_FALSE(ScriptedPrompts::isKind("derivativeClip"));
    EXPECT_EQ(ScriptedPrompts::refusal("derivativeClip"), std::optional<std::string>("no question is called derivativeClip"));
}

TEST(ScriptedPrompts, AnAnswerGivenUnderAQuestionsNameReachesThatQuestionOnly) {
    struct Case {
        std::string kind;
        std::string value;
        std::function<bool(SessionPrompts&)> got;  // the question answered as given
    };
    const std::vector<Case> cases = {
        {"alreadyUploaded", "yes", [](SessionPrompts& p) { return p.ask(question::AlreadyUploaded{"A", 1}, 30); }},
        {"derivative", "yes", [](SessionPrompts& p) { return p.ask(question::Derivative{"A", {}}, 30); }},
        {"slowLink", "reader",
         [](SessionPrompts& p) { return p.ask(question::SlowLink{}, 30) == SlowLinkAnswer::useReader; }},
        {"nameCard", "never",
         [](SessionPrompts& p) { return p.ask(question::NameCard{}, 30) == NameCardAnswer(NameCardNever{}); }},
        {"stagingShortage", "/media/usb",
         [](SessionPrompts& p) {
             return p.ask(question::StagingShortage{}, 30) == std::optional<std::string>("/media/usb");
         }},
    };
    for (const Case& c : cases) {
        ScriptedPrompts given({{c.kind, c.value}}, nullptr);
        EXPECT_TRUE(c.got(given)) << c.kind;
        // The same answer under every other name leaves this question to its fallback.
        ScriptedPrompts::Answers elsewhere;
        forEachQuestion([&]<class Q>(std::type_identity<Q>) {
            if (Q::name != c.kind) elsewhere[std::string(Q::name)] = c.value;
        });
        ScriptedPrompts other(elsewhere, nullptr);
        EXPECT_FALSE(c.got(other)) << c.kind;
    }
}

}  // namespace
}  // namespace ferrow::driver
