/*
 * Holds the main window's computed sizes to exact numbers, so a changed height in MainLayout fails
 * here.
 */
#include "app/mainwindow/MainLayout.hpp"

#include <gtest/gtest.h>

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
    // Here the block's height is passed in: 284 is 22 more than the comprehensive 262, as 1004 is
    // than 982.
    EXPECT_EQ(MainLayout::contentHeight(284, true), 1004);
}

}  // namespace
}  // namespace ferrow
