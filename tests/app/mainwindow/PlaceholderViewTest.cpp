/*
 * Checks the plain-text state worked out from an AppModel: status, lane lines, open question,
 * countdown and the end of the log. The model runs on a virtual queue and the moment to describe
 * is an argument, so the test can look ahead without waiting. Each change to the model is followed
 * by a fresh call for the state.
 */
#include <gtest/gtest.h>

#include "app/mainwindow/PlaceholderView.hpp"
#include "../shell/VirtualQueue.hpp"

namespace ferrow {
namespace {

TEST(PlaceholderView, ShowsStatusLanesTheOpenQuestionCountdownAndTheLogsEnd) {
    test::VirtualQueue queue;
    AppModel model(queue, true);
    const auto now = queue.now();
    PlaceholderView::State s = PlaceholderView::state(model, now);
    EXPECT_EQ(s.status, "Watching for cards…");
    EXPECT_TRUE(s.lanes.empty());
    EXPECT_EQ(s.question, "");
    EXPECT_EQ(s.countdown, "");
    EXPECT_FALSE(s.snoozeVisible);

    struct LaneCase {
        int step;
        bool finished;
        std::string text;
    };
    // Step 3 appears twice because the finished flag overrides the step's own word.
    for (const LaneCase& c : std::vector<LaneCase>{{0, false, "Lane 1 · CARD_A · starting"},
                                                   {1, false, "Lane 1 · CARD_A · copying"},
                                                   {2, false, "Lane 1 · CARD_A · verifying"},
                                                   {3, false, "Lane 1 · CARD_A · uploading"},
                                                   {3, true, "Lane 1 · CARD_A · finished"}}) {
        // Emptied each round, so that one line is expected however many cases ran before.
        model.lanes.clear();
        LaneState& lane = model.startLane("A", "CARD_A");
        lane.step = c.step;
        lane.finished = c.finished;
        EXPECT_EQ(PlaceholderView::state(model, now).lanes, std::vector<std::string>{c.text});
    }

    model.graceStarted(10);
    auto request = std::make_shared<DialogRequest>(DialogRequest::LargeCard{"CARD_A", 256, 100}, 60,
                                                   [&queue] { return queue.now(); });
    model.present(request);
    // Both counts round up: 10 - 2.5 = 7.5 shows as 8, and 60 - 2.5 = 57.5 as 58.
    s = PlaceholderView::state(model, now + test::VirtualQueue::span(2.5));
    EXPECT_EQ(s.countdown, "Starting in 8 s");
    EXPECT_EQ(s.question, "CARD_A is a large card. (58 s)");
    s = PlaceholderView::state(model, now + test::VirtualQueue::span(99));
    EXPECT_EQ(s.countdown, "Starting in 0 s") << "never below zero";

    for (int i = 0; i < 20; ++i) model.addLog("line " + std::to_string(i), "info");
    s = PlaceholderView::state(model, now);
    ASSERT_EQ(s.log.size(), PlaceholderView::logLines);
    EXPECT_EQ(s.log.front(), "line 8");
    EXPECT_EQ(s.log.back(), "line 19");
}

}  // namespace
}  // namespace ferrow
