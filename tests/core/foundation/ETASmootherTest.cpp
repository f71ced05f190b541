#include "foundation/ETASmoother.hpp"

#include <gtest/gtest.h>

namespace ferrow {
namespace {

// A smoother whose next update at (bytes b, 50 %, time t) has a raw
// remaining time of b / rate: the rate is b/t over the single old sample at
// (0, 0), and the total has settled at 2b. With b = 1024 t every step is
// exact in binary floating point, so the raw time is exactly t.
ETASmoother settledAt(double b) {
    ETASmoother s;
    s.first = ETASmoother::Sample{0, 0};
    s.samples = {ETASmoother::Sample{0, 0}};
    s.totalEstimate = 2 * b;
    s.lastT = 0;
    return s;
}

TEST(ETASmoother, FirstThreeSecondsGiveNoRateAndNoRemainingTime) {
    ETASmoother s;
    auto r0 = s.update(0, 0, 100.0);
    auto r1 = s.update(5e6, 1, 102.9);
    for (const auto& r : {r0, r1}) {
        EXPECT_FALSE(r.bytesPerSecond);
        EXPECT_FALSE(r.etaSeconds);
        EXPECT_EQ(r.speedText(), "—");
        EXPECT_EQ(r.etaText(), "calculating…");
    }
}

TEST(ETASmoother, RateButNoRemainingTimeDuringWarmUpOrBelowTwoPercent) {
    ETASmoother s;
    s.update(0, 0, 0);
    auto early = s.update(30e6, 3, 3);  // 10 MB/s, but only 3 s in
    ASSERT_TRUE(early.bytesPerSecond);
    EXPECT_DOUBLE_EQ(*early.bytesPerSecond, 10e6);
    EXPECT_EQ(early.speedText(), "10.0MB/s");
    EXPECT_FALSE(early.etaSeconds);

    auto lowPct = s.update(250e6, 1, 25);  // past warm-up, but at 1 %
    EXPECT_TRUE(lowPct.bytesPerSecond);
    EXPECT_FALSE(lowPct.etaSeconds);
}

TEST(ETASmoother, FirstRemainingTimeIsTheRawOneRoundedToFiveSeconds) {
    ETASmoother s;
    s.update(0, 0, 0);
    auto r = s.update(210e6, 21, 21);  // 10 MB/s, total 1000 MB, 790 MB left
    ASSERT_TRUE(r.etaSeconds);
    EXPECT_DOUBLE_EQ(*s.eta, 79.0);
    EXPECT_EQ(*r.etaSeconds, 80);
    EXPECT_EQ(r.etaText(), "0:01:20");
    EXPECT_DOUBLE_EQ(*s.totalEstimate, 1000e6);
}

TEST(ETASmoother, TotalEstimateFollowsNewTotalsByTwentyPercent) {
    ETASmoother s;
    s.update(0, 10, 0);  // raw total 0 at first
    s.update(100e6, 10, 10);  // raw total 1000 MB
    EXPECT_DOUBLE_EQ(*s.totalEstimate, 200e6);
    s.update(150e6, 0, 20);  // 0 % keeps it
    EXPECT_DOUBLE_EQ(*s.totalEstimate, 200e6);
}

TEST(ETASmoother, SlowdownRaisesTheShownTimeByAtMostFivePercentOrOneSecond) {
    // Raw time jumps to 360 s from a counted-down 99 s.
    ETASmoother s;
    s.first = ETASmoother::Sample{0, 0};
    s.samples = {ETASmoother::Sample{0, 0}};
    s.totalEstimate = 1000e6;
    s.eta = 100;
    s.lastT = 39;
    auto r = s.update(100e6, 10, 40);
    EXPECT_NEAR(*s.eta, 99 * 1.05, 1e-9);
    EXPECT_EQ(*r.etaSeconds, 105);

    // Near zero the one-second floor applies instead of 5 %.
    ETASmoother low = s;
    low.eta = 2;
    low.lastT = 40;
    low.update(110e6, 11, 41);  // base 1 s
    EXPECT_NEAR(*low.eta, 2.0, 1e-9);
}

TEST(ETASmoother, SpeedUpLowersByFifteenPercentOfTheDifferencePlusElapsedTime) {
    ETASmoother s;
    s.first = ETASmoother::Sample{0, 0};
    s.samples = {ETASmoother::Sample{0, 0}};
    s.totalEstimate = 1000e6;
    s.eta = 100;
    s.lastT = 30;
    s.update(400e6, 40, 40);  // raw 60 s; base 100 - 10 = 90
    EXPECT_NEAR(*s.eta, 90 + 0.15 * (60 - 90), 1e-9);
}

TEST(ETASmoother, RoundsToFiveBelowAnHourAndToThirtyAbove) {
    struct Case {
        double raw;
        std::int64_t shown;
        const char* text;
    };
    for (const Case& c : {Case{3597.4, 3595, "0:59:55"}, Case{3600, 3600, "1:00:00"},
                          Case{3614, 3600, "1:00:00"}, Case{3615, 3630, "1:00:30"},
                          Case{122.5, 125, "0:02:05"}, Case{90000, 90000, "25:00:00"}}) {
        const double b = c.raw * 1024;
        ETASmoother s = settledAt(b);
        auto r = s.update(b, 50, c.raw);
        ASSERT_TRUE(r.etaSeconds) << c.raw;
        EXPECT_EQ(*r.etaSeconds, c.shown) << c.raw;
        EXPECT_EQ(r.etaText(), c.text) << c.raw;
    }
}

TEST(ETASmoother, CompletionGivesZeroAndLaterUpdatesRiseFromThere) {
    ETASmoother s;
    s.update(0, 0, 0);
    s.update(210e6, 21, 21);
    const double lastT = s.lastT;
    auto done = s.update(1000e6, 100, 30);
    EXPECT_EQ(done.etaSeconds, std::optional<std::int64_t>(0));
    EXPECT_TRUE(done.bytesPerSecond);
    EXPECT_EQ(*s.eta, 0.0);
    EXPECT_EQ(s.lastT, lastT);  // untouched at 100 %

    s.update(1000e6, 99, 31);  // back below 100 %: at most one second
    EXPECT_LE(*s.eta, 1.0);
}

TEST(ETASmoother, BytesThatDoNotGrowGiveNoRate) {
    ETASmoother s;
    s.update(5e6, 5, 0);
    auto r = s.update(5e6, 5, 30);
    EXPECT_FALSE(r.bytesPerSecond);
    EXPECT_FALSE(r.etaSeconds);
}

TEST(ETASmoother, OldSamplesLeaveTheWindow) {
    ETASmoother s;
    s.update(0, 0, 0);
    s.update(100e6, 1, 50);
    s.update(200e6, 2, 100);  // the sample at 0 is now more than 90 s old
    ASSERT_EQ(s.samples.size(), 2u);
    EXPECT_EQ(s.samples.front().time, 50);
    // window 100 MB / 50 s, overall 200 MB / 100 s: both 2 MB/s
    auto r = s.update(300e6, 3, 150);
    EXPECT_NEAR(*r.bytesPerSecond, 0.7 * 2e6 + 0.3 * 2e6, 1e-6);
}

TEST(ETASmoother, AHugeRemainingTimeIsCappedNotOverflowed) {
    ETASmoother s = settledAt(1);
    auto r = s.update(1, 50, 1e15);  // raw remaining time 1e15 s
    ASSERT_TRUE(r.etaSeconds);
    EXPECT_LE(*r.etaSeconds, static_cast<std::int64_t>(ETASmoother::maxDisplaySeconds) + 30);
    EXPECT_FALSE(r.etaText().empty());
}

}  // namespace
}  // namespace ferrow
