#include "platform/ActiveLanes.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace ferrow {
namespace {

// Keeps the delayed releases so that a test decides when time has passed.
struct ManualClock {
    std::vector<std::pair<double, std::function<void()>>> pending;
    ActiveLanes::Scheduler scheduler() {
        return [this](double delay, std::function<void()> work) { pending.emplace_back(delay, std::move(work)); };
    }
    void elapse() {
        auto work = std::move(pending);
        pending.clear();
        for (auto& [delay, fn] : work) fn();
    }
};

// Distinct run identities.
const int runs[20] = {};
ActiveLanes::RunID run(int i) { return &runs[i]; }

TEST(ActiveLanes, RunsWithoutKeysGetTheLowestFreeNumber) {
    ManualClock clock;
    ActiveLanes lanes(clock.scheduler());
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(lanes.join(run(i)), i);
    EXPECT_EQ(lanes.leave(run(2)), 3);
    EXPECT_EQ(lanes.join(run(5)), 2);
    EXPECT_EQ(lanes.join(run(5)), 2);  // joining again keeps the number
    EXPECT_EQ(lanes.count(), 4);
    EXPECT_TRUE(clock.pending.empty());  // nothing to release without keys
}

TEST(ActiveLanes, NumbersAreNeverSharedBeyondTwelve) {
    ManualClock clock;
    ActiveLanes lanes(clock.scheduler());
    for (int i = 1; i <= 12; ++i) lanes.join(run(i));
    EXPECT_EQ(lanes.join(run(13)), 13);
    EXPECT_EQ(lanes.join(run(14)), 14);
    lanes.leave(run(13));
    // 1…12 and 14 in use: the next card gets 13, not a second 14.
    EXPECT_EQ(lanes.join(run(15)), 13);
}

TEST(ActiveLanes, AKeyKeepsItsNumberForTheLingerTimeAfterLeaving) {
    ManualClock clock;
    ActiveLanes lanes(clock.scheduler());
    EXPECT_EQ(lanes.join(run(1), "card-A"), 1);
    EXPECT_EQ(lanes.join(run(2), "card-B"), 2);
    lanes.leave(run(1));
    ASSERT_EQ(clock.pending.size(), 1u);
    EXPECT_EQ(clock.pending[0].first, ActiveLanes::lingerSeconds);

    EXPECT_EQ(lanes.join(run(3)), 3);           // 1 is still reserved for card-A
    EXPECT_EQ(lanes.join(run(4), "card-A"), 1);  // card-A is back in time
    clock.elapse();                              // the release finds it held again
    lanes.leave(run(4));
    lanes.leave(run(3));
    clock.elapse();                              // now it is released
    EXPECT_EQ(lanes.join(run(5)), 1);
}

TEST(ActiveLanes, AClaimInTheMeantimeDoesNotSaveAKey) {
    ManualClock clock;
    ActiveLanes lanes(clock.scheduler());
    lanes.join(run(1), "card-A");
    lanes.leave(run(1));
    EXPECT_EQ(lanes.claim("card-A"), 1);
    clock.elapse();
    EXPECT_EQ(lanes.claim("card-B"), 1);
}

TEST(ActiveLanes, ClaimsShareTheNumberOfTheKey) {
    ManualClock clock;
    ActiveLanes lanes(clock.scheduler());
    EXPECT_EQ(lanes.claim("lane-X"), 1);    // the window claims before the run starts
    EXPECT_EQ(lanes.join(run(1)), 2);       // a claimed key's number stays taken
    EXPECT_EQ(lanes.join(run(2), "lane-X"), 1);
    EXPECT_EQ(lanes.claim("lane-X"), 1);
    EXPECT_EQ(lanes.number(run(2)), 1);
    EXPECT_FALSE(lanes.number(run(3)));
}

TEST(ActiveLanes, NamesAndPeak) {
    ManualClock clock;
    ActiveLanes lanes(clock.scheduler());
    lanes.join(run(1));
    lanes.join(run(2));
    lanes.note(run(1), "TF128_A3S.7");
    lanes.note(run(2), "SD64");
    lanes.note(run(2), "SD64_OSMO.2");
    auto names = lanes.activeNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"SD64_OSMO.2", "TF128_A3S.7"}));
    lanes.join(run(3));
    lanes.leave(run(3));
    EXPECT_EQ(lanes.peak(), 3);
    lanes.leave(run(1));
    EXPECT_EQ(lanes.activeNames(), std::vector<std::string>{"SD64_OSMO.2"});
    lanes.leave(run(2));
    EXPECT_EQ(lanes.peak(), 0);
}

TEST(ActiveLanes, AReleaseAfterTheTableIsGoneDoesNothing) {
    ManualClock clock;
    {
        ActiveLanes lanes(clock.scheduler());
        lanes.join(run(1), "card-A");
        lanes.leave(run(1));
    }
    clock.elapse();  // must not touch the destroyed table
}

}  // namespace
}  // namespace ferrow
