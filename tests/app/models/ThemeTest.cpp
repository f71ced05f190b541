/*
 * Checks the theme's colour wave at chosen moments and the packing of its colours into 24-bit
 * numbers. Every wave case adds its seconds to one fixed cycle start, asks Theme::wave for the
 * colour at that moment and compares it channel by channel, so no result depends on the time at
 * which the test runs.
 */
#include <gtest/gtest.h>

#include "app/models/Theme.hpp"

namespace ferrow {
namespace {

using Clock = std::chrono::system_clock;

// A multiple of 18 s after 1 January 2001 00:00:00 UTC (978307200 + 18 × 10^6).
Clock::time_point cycleStart() { return Clock::time_point(std::chrono::seconds(978307200LL + 18LL * 1000000)); }

struct WaveCase {
    double afterSec;
    ThemeColor expected;
};

// The wave moves between colours in steps of 3 s: 0.75 s is a quarter of a step, and smoothstep
// gives 3 × 0.25² − 2 × 0.25³ = 0.15625.
TEST(ThemeTest, TheWaveEasesThroughItsPaletteInEighteenSeconds) {
    const WaveCase cases[] = {
        {0, Theme::sky},
        {3, {0.1, 0.72, 0.72}},
        {9, Theme::kodak},
        {1.5, {0.15, 0.635, 0.85}},      // half way: smoothstep gives 0.5
        {0.75, Theme::sky.blended({0.1, 0.72, 0.72}, 0.15625)},  // a quarter of a step eases in slowly
        {16.5, {0.15, 0.635, 0.85}},     // teal back to sky
        {18, Theme::sky},
    };
    for (const auto& c : cases) {
        const auto at = cycleStart() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(c.afterSec));
        const ThemeColor got = Theme::wave(at);
        SCOPED_TRACE(c.afterSec);
        EXPECT_NEAR(got.red, c.expected.red, 1e-9);
        EXPECT_NEAR(got.green, c.expected.green, 1e-9);
        EXPECT_NEAR(got.blue, c.expected.blue, 1e-9);
        EXPECT_EQ(got.opacity, 1);
    }
}

TEST(ThemeTest, ColoursConvertToEightBitRGB) {
    EXPECT_EQ(Theme::kodak.rgb(), 0xffb500u);
    EXPECT_EQ(Theme::system::white.rgb(), 0xffffffu);
}

}  // namespace
}  // namespace ferrow
