// The engine's questions: asked from a run thread, queued on the model
// through the main queue, answered or ended by their countdown.

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "app/owner/AppModel.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/owner/UIPrompts.hpp"
#include "support/Eventually.hpp"
#include "app/base/VirtualQueue.hpp"

namespace ferrow {
namespace {

struct PromptsFixture {
    test::VirtualQueue queue;
    std::vector<std::string> spoken;
    AppModel model;
    explicit PromptsFixture(bool sandboxed = false) : model(queue, sandboxed, hooks()) {}
    AppModel::Hooks hooks() {
        AppModel::Hooks h;
        h.speak = [this](const std::string& text, bool, const std::string& key) { spoken.push_back(key + " " + text); };
        return h;
    }
    std::shared_ptr<UIPrompts> prompts(const std::string& key, std::shared_ptr<GraceGate> gate = nullptr) {
        auto p = std::make_shared<UIPrompts>(model, queue, std::move(gate), key);
        p->pollSeconds = 0.005;
        return p;
    }
    // Runs the main queue until the model holds `count` questions.
    bool questions(std::size_t count) {
        return test::eventually([&] {
            queue.runReady();
            return model.lanes().questions().size() == count;
        });
    }
};

// A request takes an answer of its question's own Answer type and no other:
// a mistyped answer does not compile.
template <class Q, class A>
concept Answerable = requires(DialogRequest& request, A answer) { request.complete<Q>(std::move(answer)); };
static_assert(Answerable<question::AlreadyUploaded, bool>);
static_assert(!Answerable<question::AlreadyUploaded, std::string>);
static_assert(!Answerable<question::LargeCard, bool>);
static_assert(!Answerable<question::NameCard, SlowLinkAnswer>);
static_assert(!Answerable<question::NewSerial, NameCardAnswer>);
static_assert(Answerable<question::StagingShortage, std::optional<std::string>>);

// Runs one question of `Q` through the prompts on a run thread; `settle`
// answers or ends it on the main thread once it is shown. What the run got.
template <Question Q, class Settle>
typename Q::Answer askAndSettle(const Q& question, double timeout, Settle settle) {
    PromptsFixture f;
    auto prompts = f.prompts("A");
    SessionPrompts& asked = *prompts;
    auto result = std::async(std::launch::async, [&] { return asked.ask(question, timeout); });
    EXPECT_TRUE(f.questions(1)) << Q::name;
    if (f.model.lanes().questions().size() == 1) {
        const auto request = f.model.lanes().questions().front();
        EXPECT_TRUE(request->shownAt()) << Q::name;
        settle(f, *request);
    }
    typename Q::Answer got = result.get();
    EXPECT_TRUE(f.questions(0)) << Q::name << ": dismissed";
    return got;
}

TEST(UIPrompts, EveryQuestionLeftToItsCountdownTakesItsFallback) {
    forEachQuestion([]<class Q>(std::type_identity<Q>) {
        const typename Q::Answer got = askAndSettle(Q{}, 30, [](PromptsFixture& f, DialogRequest& request) {
            f.queue.advance(request.timeout);
        });
        EXPECT_EQ(got, Q::fallback()) << Q::name;
    });
}

TEST(UIPrompts, AnAnswerReachesTheRunOnceAndOnlyForItsOwnQuestion) {
    // The first answer counts; a second is ignored.
    EXPECT_TRUE(askAndSettle(question::AlreadyUploaded{"A", 2}, 30, [](PromptsFixture&, DialogRequest& r) {
        r.complete<question::AlreadyUploaded>(true);
        r.complete<question::AlreadyUploaded>(false);
    }));
    EXPECT_EQ(askAndSettle(question::StagingShortage{"A", 10, 1, {}}, 60,
                           [](PromptsFixture&, DialogRequest& r) {
                               r.complete<question::StagingShortage>(std::string("/media/usb/staging"));
                           }),
              std::optional<std::string>("/media/usb/staging"));
    EXPECT_EQ(askAndSettle(question::SlowLink{}, 300,
                           [](PromptsFixture&, DialogRequest& r) {
                               r.complete<question::SlowLink>(SlowLinkAnswer::useReader);
                           }),
              SlowLinkAnswer::useReader);
    // An answer of the same type to another question is not this question's
    // answer: the request stays open until its countdown ends, with the fallback.
    EXPECT_FALSE(askAndSettle(question::AlreadyUploaded{"A", 2}, 30, [](PromptsFixture& f, DialogRequest& r) {
        r.complete<question::Derivative>(true);
        EXPECT_FALSE(r.isDone());
        f.queue.advance(r.timeout);
    }));
}

TEST(UIPrompts, ALargeCardKeepsTheRunAtMost60sAfterItIsShown) {
    PromptsFixture f;
    auto prompts = f.prompts("A");
    auto done = std::async(std::launch::async, [&] { (void)prompts->ask(question::LargeCard{"A", 256, 100}, question::LargeCard::timeoutSec); });
    ASSERT_TRUE(f.questions(1));
    f.queue.advance(59.9);
    EXPECT_EQ(done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    f.queue.advance(0.2);
    EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(UIPrompts, ASecondRunsQuestionWaitsUnshownAndItsCountdownStartsWhenTheFirstIsDismissed) {
    PromptsFixture f;
    f.model.lanes().start("A", "CARD_A");
    f.model.lanes().start("B", "CARD_B");
    auto a = f.prompts("A");
    auto b = f.prompts("B");
    auto first = std::async(std::launch::async, [&] { return a->ask(question::AlreadyUploaded{"CARD_A", 1}, 30); });
    ASSERT_TRUE(f.questions(1));
    auto second = std::async(std::launch::async, [&] { return b->ask(question::AlreadyUploaded{"CARD_B", 1}, 30); });
    ASSERT_TRUE(f.questions(2));
    EXPECT_EQ(f.spoken, (std::vector<std::string>{"dialog1 Lane 1, CARD_A, needs your attention.",
                                                  "dialog2 Lane 2, CARD_B, needs your attention."}));
    const auto waiting = f.model.lanes().questions()[1];
    EXPECT_FALSE(waiting->shownAt());
    f.queue.advance(20);
    f.model.lanes().questions().front()->complete<question::AlreadyUploaded>(true);
    EXPECT_TRUE(first.get());
    ASSERT_TRUE(f.questions(1));
    ASSERT_TRUE(waiting->shownAt());
    EXPECT_EQ(waiting->deadline(), f.queue.now() + test::VirtualQueue::span(30));
    f.queue.advance(29.9);
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    f.queue.advance(0.2);
    EXPECT_FALSE(second.get());

    // In a sandboxed run nothing is spoken.
    PromptsFixture quiet(true);
    quiet.model.lanes().start("A", "CARD_A");
    quiet.model.lanes().start("B", "CARD_B");
    auto q = quiet.prompts("B");
    auto asked = std::async(std::launch::async, [&] { return q->ask(question::Derivative{"CARD_B", {}}, 5); });
    ASSERT_TRUE(quiet.questions(1));
    quiet.queue.advance(5);
    EXPECT_FALSE(asked.get());
    EXPECT_TRUE(quiet.spoken.empty());
}

TEST(DialogRequest, GivesUpOnItsOwnOnlyLongAfterItsCountdown) {
    using namespace std::chrono;
    system_clock::time_point now = system_clock::from_time_t(1'800'000'000);
    const auto clock = [&now] { return now; };
    DialogRequest unshown(question::AlreadyUploaded{"A", 1}, 30, clock);
    now += seconds(30 + 1800);
    EXPECT_FALSE(unshown.expired(now));
    EXPECT_TRUE(unshown.expired(now + milliseconds(1)));

    DialogRequest shown(question::AlreadyUploaded{"A", 1}, 30, clock);
    now += seconds(100);
    shown.markShown();
    const auto shownAt = now;
    now += seconds(5);
    shown.markShown();  // the first showing counts
    EXPECT_EQ(shown.shownAt(), shownAt);
    EXPECT_EQ(shown.deadline(), shownAt + seconds(30));
    EXPECT_FALSE(shown.expired(shownAt + seconds(33)));
    EXPECT_TRUE(shown.expired(shownAt + seconds(33) + milliseconds(1)));
    // wait() gives up on an expired request with no answer; a later answer is ignored.
    now = shownAt + seconds(40);
    EXPECT_FALSE(shown.wait<question::AlreadyUploaded>(0.001).has_value());
    shown.complete<question::AlreadyUploaded>(true);
    EXPECT_FALSE(shown.wait<question::AlreadyUploaded>(0.001).has_value());
}

TEST(UIPrompts, TheGraceCountdownShowsItsDeadlineAndEndsInAStatus) {
    for (const bool cancel : {false, true}) {
        PromptsFixture f;
        auto gate = std::make_shared<GraceGate>();
        if (cancel) gate->cancel();
        auto prompts = f.prompts("A", gate);
        EXPECT_EQ(prompts->graceCancelled(0.01), cancel);
        // The run's thread changed nothing itself: all waits on the main queue.
        EXPECT_DOUBLE_EQ(f.model.lanes().graceTotal(), 0);
        EXPECT_EQ(f.model.status().text(), "Watching for cards…");
        f.queue.runReady();
        EXPECT_FALSE(f.model.lanes().graceDeadline());
        EXPECT_DOUBLE_EQ(f.model.lanes().graceTotal(), 0.01);
        EXPECT_EQ(f.model.status().text(), cancel ? "Transfer cancelled — card was not processed." : "Connecting to server…");
    }
}

// A second card's countdown stays on screen when the first card's grace
// ends: each run ends its own.
TEST(UIPrompts, OneCardsEndOfGraceLeavesAnothersCountdown) {
    PromptsFixture f;
    auto gateB = std::make_shared<GraceGate>();
    auto promptsB = f.prompts("B", gateB);
    std::jthread cardB([&] { (void)promptsB->graceCancelled(300); });
    // A failed expectation must not leave card B waiting out its 300 s.
    const std::shared_ptr<void> release(nullptr, [gateB](void*) { gateB->cancel(); });
    ASSERT_TRUE(test::eventually([&] {
        f.queue.runReady();
        return f.model.lanes().graceDeadline().has_value();
    }));
    EXPECT_FALSE(f.prompts("A")->graceCancelled(0.01));
    f.queue.runReady();
    ASSERT_TRUE(f.model.lanes().graceDeadline());
    EXPECT_DOUBLE_EQ(f.model.lanes().graceTotal(), 300);
    gateB->cancel();
    cardB.join();
    f.queue.runReady();
    EXPECT_FALSE(f.model.lanes().graceDeadline());
}

}  // namespace
}  // namespace ferrow
