#include "app/models/MainLayout.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace ferrow {
namespace {

TEST(MainLayout, Geometry) {
    EXPECT_DOUBLE_EQ(MainLayout::windowWidth, 844.8);
    EXPECT_EQ(MainLayout::passesBlock(ProgressStyle::minimal, {}), 190);
    EXPECT_EQ(MainLayout::passesBlock(ProgressStyle::comprehensive, {3}), 262);
    EXPECT_EQ(MainLayout::passesBlock(ProgressStyle::minimal, {1, 3}), 284);
    EXPECT_EQ(MainLayout::passesBlock(ProgressStyle::comprehensive, {0, 7}), 284);  // steps limited to 1…3
    EXPECT_EQ(MainLayout::contentHeight(ProgressStyle::minimal, false), 660);
    EXPECT_EQ(MainLayout::contentHeight(ProgressStyle::comprehensive, true), 982);
    EXPECT_EQ(MainLayout::contentHeight(284, true), 1004);
}

TEST(MainLayout, TheWindowFitsTheRoomItHasAndCanBeShrunk) {
    using MainLayout::Size;
    struct Case {
        const char* what;
        Size wanted;
        std::optional<Size> room;
        Size content;
        Size minimum;
        double scrollBar = 0;
    };
    const Case cases[] = {
        {"no screen: as wanted", {844.8, 660}, std::nullopt, {844.8, 660}, {560, 400}},
        {"a large screen: as wanted", {844.8, 660}, Size{1920, 1000}, {844.8, 660}, {560, 400}},
        // Four lanes on a screen 1000 high, less a title bar and a menu bar.
        {"taller than the room: the room", {844.8, 970}, Size{1920, 940}, {844.8, 940}, {560, 400}},
        {"wider than the room: the room", {844.8, 660}, Size{800, 600}, {800, 600}, {560, 400}},
        {"a room smaller than the minimum", {844.8, 660}, Size{500, 300}, {500, 300}, {500, 300}},
        {"never below the minimum", {100, 100}, Size{1920, 1000}, {560, 400}, {560, 400}},
        // The log open on a laptop's screen: the content scrolls, and its
        // scroll bar's width is added so that it does not scroll sideways.
        {"cut in height: wider by the scroll bar", {844.8, 910}, Size{1366, 713}, {859.8, 713}, {560, 400}, 15},
        {"cut in height, little room: the room", {844.8, 910}, Size{850, 713}, {850, 713}, {560, 400}, 15},
        {"not cut: no scroll bar", {844.8, 660}, Size{1366, 713}, {844.8, 660}, {560, 400}, 15},
    };
    for (const Case& c : cases) {
        const MainLayout::Fit fit = MainLayout::fit(c.wanted, c.room, c.scrollBar);
        EXPECT_EQ(fit.content, c.content) << c.what;
        EXPECT_EQ(fit.minimum, c.minimum) << c.what;
    }
}

}  // namespace
}  // namespace ferrow
