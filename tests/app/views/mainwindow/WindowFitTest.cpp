#include "app/views/mainwindow/WindowFit.hpp"

#include <gtest/gtest.h>

namespace ferrow {
namespace {

using WindowFit::Box;
using WindowFit::Frame;

// A window asks for a place and a size; what it gets keeps its frame on
// the screen's available area.
TEST(WindowFit, AWindowIsMadeToFitTheScreenFrameAndAll) {
    const Frame frame{1, 25, 1, 5};
    const Box laptop{0, 0, 1366, 768};
    struct Case {
        const char* what;
        Box wanted;
        Box area;
        int minWidth, minHeight;
        Box fitted;
    };
    const Case cases[] = {
        {"fits: as asked", {100, 80, 780, 540}, laptop, 560, 400, {100, 80, 780, 540}},
        // Card Health asks for 780 high on a screen of 768.
        {"too tall: as tall as the screen less the frame, at its top", {28, 60, 845, 780}, laptop, 560, 400,
         {28, 25, 845, 738}},
        {"past the bottom: moved up", {300, 400, 780, 540}, laptop, 560, 400, {300, 223, 780, 540}},
        {"past the right: moved left", {900, 100, 780, 540}, laptop, 560, 400, {585, 100, 780, 540}},
        {"above the top: its title bar brought down", {100, -40, 780, 540}, laptop, 560, 400, {100, 25, 780, 540}},
        {"too wide: as wide as the screen less the frame", {0, 25, 1500, 600}, laptop, 560, 400, {1, 25, 1364, 600}},
        // A panel above: the available area starts lower.
        {"an area that starts lower", {10, 10, 780, 540}, {0, 32, 1366, 736}, 560, 400, {10, 57, 780, 540}},
        // A screen smaller than the window's minimum: the minimum, its
        // title bar on the screen.
        {"a screen below the minimum", {50, 50, 600, 500}, {0, 0, 500, 360}, 560, 400, {1, 25, 560, 400}},
        // A second screen to the right.
        {"on a second screen", {1500, 100, 780, 1200}, {1366, 0, 1920, 1080}, 560, 400, {1500, 25, 780, 1050}},
    };
    for (const Case& c : cases) {
        const Box got = WindowFit::fit(c.wanted, frame, c.area, c.minWidth, c.minHeight);
        EXPECT_EQ(got, c.fitted) << c.what << ": " << got.x << "," << got.y << " " << got.width << "×" << got.height;
    }
}

}  // namespace
}  // namespace ferrow
