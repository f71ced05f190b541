/*
 * Drives a StabilizePanel over an AppModel with a VirtualQueue, using simulated clicks, and checks
 * both what the panel shows and what changes in the model. The first test walks one panel through
 * its seeded rows, pause and resume, the 360 block and closing, so each part starts from the state
 * the one before left. The second builds the panel over a model with nothing seeded.
 */
#include "app/widgets/toolwindows/StabilizePanel.hpp"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "WidgetTestApp.hpp"
#include "app/base/VirtualQueue.hpp"
#include "app/models/StabilizeModel.hpp"
#include "app/models/WindowModel.hpp"

namespace ferrow {
namespace {

TEST(StabilizePanelWidget, FollowsTheQueueAndActsOnTheModel) {
    test::VirtualQueue queue;
    AppModel model(queue, true);
    model.stabilize().seedDemo({});  // done, rendering, queued, skipped
    model.stabilize().openPanel();
    ASSERT_TRUE(model.window().stabilizePanel());
    model.stabilize().showStatus("Stabilizing — 2 clip(s) in line");
    StabilizePanel panel(model);
    panel.resize(600, 240);

    // The size is asserted because the lines below index up to row 3. The rendering clip comes
    // first and the finished one last.
    ASSERT_EQ(panel.rows().size(), 4u);
    EXPECT_EQ(panel.rows()[0]->row().status, "42% · about 4 min left");
    EXPECT_EQ(panel.rows()[1]->row().status, "waiting");
    EXPECT_EQ(panel.rows()[2]->row().status, "skipped — Gyroflow finds no motion data in this camera's clips");
    EXPECT_EQ(panel.rows()[3]->row().status, "done · 41 s");
    EXPECT_EQ(panel.shown().title, "Stabilizing with Gyroflow");
    // The panel is never shown, so isVisible() would be false for its children; isVisibleTo()
    // tells whether the block would appear along with the panel.
    EXPECT_FALSE(panel.studioBlock()->isVisibleTo(&panel));

    // Pause and resume go through the model, and the label follows.
    QTest::mouseClick(panel.pauseButton(), Qt::LeftButton);
    EXPECT_TRUE(model.stabilize().paused());
    EXPECT_TRUE(model.stabilize().queue().paused());
    EXPECT_EQ(panel.pauseButton()->text(), "Resume");
    EXPECT_EQ(panel.rows()[1]->row().status, "paused");
    QTest::mouseClick(panel.pauseButton(), Qt::LeftButton);
    EXPECT_FALSE(model.stabilize().paused());
    EXPECT_EQ(panel.pauseButton()->text(), "Pause");

    // 360 files waiting: the block shows and counts them; "Not now" drops them.
    model.stabilize().studioReady({"/lib/a.osv", "/lib/removed.osv"});
    // The files are reported to the model directly, so the panel is refreshed by hand before its
    // block is read.
    panel.refresh();
    EXPECT_TRUE(panel.studioBlock()->isVisibleTo(&panel));
    EXPECT_EQ(panel.shown().studioCount, "2 Avata 360 file(s) ready for DJI Studio");
    EXPECT_FALSE(panel.studioOpenButton()->isEnabled());  // no 360 studio on this machine
    QTest::mouseClick(panel.studioNotNowButton(), Qt::LeftButton);
    EXPECT_TRUE(model.stabilize().studioPending().empty());
    EXPECT_FALSE(panel.studioBlock()->isVisibleTo(&panel));

    QTest::mouseClick(panel.doneButton(), Qt::LeftButton);
    EXPECT_FALSE(model.window().panelOpen());
    EXPECT_FALSE(model.window().stabilizePanel());
}

TEST(StabilizePanelWidget, AnEmptyQueueSaysSo) {
    test::VirtualQueue queue;
    AppModel model(queue, true);
    StabilizePanel panel(model);
    EXPECT_TRUE(panel.rows().empty());
    EXPECT_EQ(panel.shown().title, "DJI Studio");
    EXPECT_TRUE(panel.shown().showNothing);
}

}  // namespace
}  // namespace ferrow
