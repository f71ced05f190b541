/*
 * Checks when the clock help is offered, which topic it opens, and how an error in seconds becomes
 * a colour. The tests pass plain values and optionals straight to ClockHelp and ClockSeverity.
 * They share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "cards/DroneFamily.hpp"
#include "metadata/clock/ClockHelp.hpp"

namespace ferrow {
namespace {

// Either condition is enough: an error of at least 900 s, limit included, or a second argument of
// false, even with an error of 0. An unknown error with true offers nothing.
TEST(ClockHelp, HelpIsOfferedForAnOffRowOrFromAQuarterHour) {
    EXPECT_FALSE(ClockHelp::shouldOffer(899, true));
    EXPECT_TRUE(ClockHelp::shouldOffer(900, true));
    EXPECT_TRUE(ClockHelp::shouldOffer(900, std::nullopt));
    EXPECT_FALSE(ClockHelp::shouldOffer(std::nullopt, true));
    EXPECT_TRUE(ClockHelp::shouldOffer(std::nullopt, false));
    EXPECT_TRUE(ClockHelp::shouldOffer(0, false));
}

TEST(ClockHelp, TheTopicFollowsTheFamilyThenTheCamera) {
    // Every family has its topic, whatever the shortcode says.
    for (DroneFamily family : allDroneFamilies)
        EXPECT_NE(ClockHelp::topicID(rawValue(family), "xh2", ""), "clock-camera") << rawValue(family);
    EXPECT_EQ(ClockHelp::topicID(rawValue(DroneFamily::air), "", ""), "clock-air");
    EXPECT_EQ(ClockHelp::topicID(rawValue(DroneFamily::osmo), "", ""), "clock-osmo");
    EXPECT_EQ(ClockHelp::topicID(rawValue(DroneFamily::avata360), "", ""), "clock-avata");
    EXPECT_EQ(ClockHelp::topicID(rawValue(DroneFamily::neo2), "", ""), "clock-neo");
    EXPECT_EQ(ClockHelp::topicID(rawValue(DroneFamily::goggles), "gfx100ii", "GFX"), "clock-goggles");
    EXPECT_EQ(ClockHelp::topicID(rawValue(DroneFamily::generic), "", ""), "clock-overview");
    // Without a family the two texts decide, and one recognised text is enough: "zz" says nothing,
    // but "NIKON Z 8" still leads to the camera topic. If neither is recognised, the overview is
    // the fallback.
    EXPECT_EQ(ClockHelp::topicID(std::nullopt, "GFX 100 II", "anything"), "clock-camera");
    EXPECT_EQ(ClockHelp::topicID(std::nullopt, "X-H2", ""), "clock-camera");
    EXPECT_EQ(ClockHelp::topicID(std::nullopt, "zz", "NIKON Z 8"), "clock-camera");
    EXPECT_EQ(ClockHelp::topicID(std::nullopt, "zz", "ILCE-7M4"), "clock-overview");
}

TEST(ClockSeverity, ErrorsColourFromGreenThroughYellowToRed) {
    EXPECT_EQ(ClockSeverity::fraction(0), 0);
    EXPECT_EQ(ClockSeverity::hue(-5), 0.33);
    // The expected fractions fit ln(1 + s) / ln(1 + 43200): for 900 s that is 6.80 / 10.67 =
    // 0.637. Hue does not fall in proportion: one second already takes it from 0.33 to about 0.19.
    EXPECT_NEAR(ClockSeverity::fraction(900), 0.637, 0.001);
    EXPECT_NEAR(ClockSeverity::hue(900), 0.120, 0.001);
    EXPECT_NEAR(ClockSeverity::fraction(3600), 0.767, 0.001);
    EXPECT_NEAR(ClockSeverity::hue(3600), 0.097, 0.001);
    EXPECT_NEAR(ClockSeverity::hue(1), 0.19, 0.005);
    EXPECT_EQ(ClockSeverity::fraction(43200), 1);
    EXPECT_EQ(ClockSeverity::hue(1000000), 0);
}

}  // namespace
}  // namespace ferrow
