// The question card's count down to the default, and its width by kind.

#include <gtest/gtest.h>

#include "app/views/dialogs/CountdownState.hpp"
#include "app/views/dialogs/QuestionLayout.hpp"

namespace ferrow {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// A fixed instant is handed in as the current time, so the tests neither wait nor depend on the
// real clock.
const Clock::time_point t0 = Clock::from_time_t(1'800'000'000);

TEST(CountdownState, SecondsAreRoundedUpAndNeverNegative) {
    struct Case {
        Clock::duration left;
        int shown;
    };
    // Part of a second counts as a whole one: 41.2 s shows 42, exactly 41 s shows 41. With 1 ms
    // left it still shows 1, so 0 appears only once the time is really up, and a passed deadline
    // stays at 0 instead of going negative.
    for (const Case& c : std::vector<Case>{{41200ms, 42}, {41s, 41}, {1ms, 1}, {0s, 0}, {-5s, 0}, {300s, 300}}) {
        EXPECT_EQ(CountdownState::secondsLeft(t0 + c.left, t0), c.shown)
            << std::chrono::duration_cast<std::chrono::milliseconds>(c.left).count() << " ms";
    }
    EXPECT_EQ(CountdownState::text(42), "No answer in 42s \u2014 the default is used.");
    EXPECT_EQ(CountdownState::text(1200), "No answer in 1200s \u2014 the default is used.") << "no separator";
}

TEST(CountdownState, OnlyAStepToZeroAnswers) {
    // step() gets the count being drawn and returns true when the default has to be given. It does
    // so at the first 0 only, because further redraws at 0 would answer the question again.
    CountdownState fromOne;
    EXPECT_FALSE(fromOne.step(2));
    EXPECT_FALSE(fromOne.step(1));
    EXPECT_TRUE(fromOne.step(0)) << "the step from 1 to 0 answers with nothing";
    EXPECT_FALSE(fromOne.step(0)) << "once";

    CountdownState startsAtZero;  // its time ran out before the first draw
    EXPECT_TRUE(startsAtZero.step(0)) << "a count first drawn at 0 still answers with nothing";
    EXPECT_FALSE(startsAtZero.step(0)) << "once";

    CountdownState jumps;  // a late redraw skips the 1
    EXPECT_FALSE(jumps.step(5));
    EXPECT_TRUE(jumps.step(0));
}

TEST(CountdownState, AShortenedCountEndsAShownQuestionEarlierButNeverLater) {
    Clock::time_point now = t0;
    // The request reads its time from the lambda, which captures now by reference, so assigning to
    // now moves the request's clock.
    DialogRequest request(question::AlreadyUploaded{"A", 1}, 30, [&] { return now; });
    EXPECT_EQ(CountdownState::deadline(request, 2.0), t0 + 30s) << "not shown yet: its own deadline";
    now = t0 + 10s;
    // Being shown starts the 30 seconds afresh: shown at t0 + 10 s, the question now ends at t0 +
    // 40 s instead of t0 + 30 s.
    request.markShown();
    EXPECT_EQ(CountdownState::deadline(request, std::nullopt), t0 + 40s);
    // The earlier of two ends wins. The limit of 2 gives 10 + 2 = 12 s, before the question's own
    // 40 s. The limit of 600 on the next line would give 610 s, so the 40 s stay.
    EXPECT_EQ(CountdownState::deadline(request, 2.0), t0 + 12s);
    EXPECT_EQ(CountdownState::deadline(request, 600.0), t0 + 40s);
}

TEST(QuestionLayout, TheMissionIsWideAndCarriesItsOwnCount) {
    // The kinds are default-built, since only the type of question matters here and not its
    // contents.
    const std::vector<std::pair<DialogRequest::Kind, int>> kinds = {
        {question::Mission{}, 800},        {question::AlreadyUploaded{}, 520},
        {question::NewSerial{}, 520},      {question::Derivative{}, 520},
        {question::LargeCard{}, 520},      {question::NameCard{}, 520},
        {question::NameDevice{}, 520},     {question::SlowLink{}, 520},
        {question::StagingShortage{}, 520},
    };
    for (const auto& [kind, width] : kinds) {
        EXPECT_EQ(QuestionLayout::width(kind), width) << kind.index();
        // The expected value is taken from the width: in this table the one question of width 800
        // is also the one for which the host shows no count.
        EXPECT_EQ(QuestionLayout::showsCountdown(kind), width != 800) << kind.index();
    }
}

}  // namespace
}  // namespace ferrow
