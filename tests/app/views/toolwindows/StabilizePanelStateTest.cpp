/*
 * Checks how the state of the Gyroflow queue turns into what the stabilize panel shows. The tests
 * fill a StabilizePanelInput by hand, pass it to StabilizePanelView::state, or a single job to
 * StabilizePanelView::text, and compare the returned rows, texts and flags, so no widget takes
 * part. Some tests change one input step by step, so later expectations rest on fields set
 * earlier.
 */
#include "app/views/toolwindows/StabilizePanelState.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ferrow {
namespace {

using Q = GyroflowQueue;

Q::Job job(const std::string& id, Q::Phase phase, double fraction = 0, std::optional<double> eta = std::nullopt,
           double seconds = 0) {
    Q::Job j;
    j.id = id;
    // A row takes its name from the last part of this path: job C is listed as C-smooth-dstb.mp4.
    j.dest = "/lib/Videos/" + id + "-smooth-dstb.mp4";
    j.phase = std::move(phase);
    j.fraction = fraction;
    j.eta = eta;
    j.seconds = seconds;
    return j;
}

TEST(StabilizePanel, RendersFirstThenWaitingThenFinishedNewestFirst) {
    StabilizePanelInput in;
    // The rendering C comes first, the queued B and E keep their queue order, and the ended F, D
    // and A run backwards, whether done, failed or skipped.
    in.jobs = {job("A", Q::Done{}, 1), job("B", Q::Queued{}), job("C", Q::Rendering{}, 0.2), job("D", Q::Failed{"x"}),
               job("E", Q::Queued{}), job("F", Q::Skipped{"y"})};
    const auto s = StabilizePanelView::state(in);
    std::string order;
    for (const auto& r : s.rows) order += r.id;
    EXPECT_EQ(order, "CBEFDA");

    in.jobs.pop_back();
    order.clear();
    for (const auto& r : StabilizePanelView::state(in).rows) order += r.id;
    EXPECT_EQ(order, "CBEDA");
    EXPECT_EQ(s.rows[0].name, "C-smooth-dstb.mp4");
}

TEST(StabilizePanel, TimeLeft) {
    struct Case {
        std::optional<double> eta;
        const char* text;
    };
    // Below 90 s the estimate is rounded to seconds, from 90 s to minutes, halves going up: 150 s
    // is 2.5 min and reads 3. The unit goes by the unrounded value, so 89.6 reads 90 s, not 2 min.
    // Zero, negative, non-finite and huge estimates leave just the percentage, which is cut off:
    // 0.376 gives 37%.
    const Case cases[] = {
        {89.6, "37% · about 90 s left"}, {90, "37% · about 2 min left"},  {150, "37% · about 3 min left"},
        {0.3, "37% · about 0 s left"},   {0.5, "37% · about 1 s left"},   {89.4, "37% · about 89 s left"},
        {240, "37% · about 4 min left"}, {std::nullopt, "37%"},           {0, "37%"},
        {-5, "37%"},                     {std::nan(""), "37%"},           {INFINITY, "37%"},
        {1e300, "37%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StabilizePanelView::text(job("C", Q::Rendering{}, 0.376, c.eta), false, 0), c.text)
            << (c.eta ? std::to_string(*c.eta) : "none");
}

TEST(StabilizePanel, StatusTextAndColourOfEachPhase) {
    struct Case {
        Q::Job j;
        bool paused;
        int busy;
        const char* text;
        ThemeColor colour;
        std::optional<double> bar;
    };
    // Paused wins over a busy offload but changes nothing on a failed job. Texts cut off (0.999
    // reads 99%, 61.9 s reads 61 s) while the bar keeps the exact fraction.
    const Case cases[] = {
        {job("q", Q::Queued{}), true, 0, "paused", Theme::renderOrange, {}},
        {job("q", Q::Queued{}), true, 2, "paused", Theme::renderOrange, {}},
        {job("q", Q::Queued{}), false, 0, "waiting", Theme::sky, {}},
        {job("q", Q::Queued{}), false, 1, "waiting for the offload", Theme::sky, {}},
        {job("r", Q::Rendering{}, 0.999), false, 0, "99%", Theme::renderGreen, 0.999},
        {job("d", Q::Done{}, 1, std::nullopt, 61.9), false, 0, "done · 61 s", Theme::renderGreen, 1.0},
        {job("s", Q::Skipped{"Goggles recordings have no motion data"}), false, 0,
         "skipped — Goggles recordings have no motion data", Theme::renderOrange, {}},
        {job("f", Q::Failed{"Gyroflow stopped"}), true, 0, "could not be stabilized — Gyroflow stopped",
         Theme::system::red, {}},
    };
    for (const auto& c : cases) {
        StabilizePanelInput in;
        in.jobs = {c.j};
        in.paused = c.paused;
        in.offloadsBusy = c.busy;
        const auto row = StabilizePanelView::state(in).rows.at(0);
        EXPECT_EQ(row.status, c.text);
        EXPECT_EQ(row.colour, c.colour) << c.text;
        EXPECT_EQ(row.bar, c.bar) << c.text;
    }
}

TEST(StabilizePanel, HeaderNothingAndTheStudioBlock) {
    StabilizePanelInput in;
    in.status = "Idle";
    auto s = StabilizePanelView::state(in);
    EXPECT_EQ(s.title, "DJI Studio");
    EXPECT_EQ(s.status, "Idle");
    EXPECT_TRUE(s.showNothing);
    EXPECT_FALSE(s.showStudio);
    EXPECT_EQ(s.pauseLabel, "Pause");
    // pauseSets is the opposite of the current pause: true beside "Pause", false beside "Resume".
    EXPECT_TRUE(s.pauseSets);

    in.studioPending = {"/lib/a.osv", "/lib/gone.osv"};
    s = StabilizePanelView::state(in);
    EXPECT_EQ(s.title, "DJI Studio");
    EXPECT_FALSE(s.showNothing);
    EXPECT_TRUE(s.showStudio);
    EXPECT_EQ(s.studioCount, "2 Avata 360 file(s) ready for DJI Studio");
    EXPECT_FALSE(s.studioOpenEnabled);
    in.studioFound = true;
    EXPECT_TRUE(StabilizePanelView::state(in).studioOpenEnabled);

    // The studio files are still pending here, yet one Gyroflow job is enough to change the title.
    in.paused = true;
    in.jobs = {job("A", Q::Queued{})};
    s = StabilizePanelView::state(in);
    EXPECT_EQ(s.title, "Stabilizing with Gyroflow");
    EXPECT_EQ(s.pauseLabel, "Resume");
    EXPECT_FALSE(s.pauseSets);
    EXPECT_FALSE(s.showNothing);
}

}  // namespace
}  // namespace ferrow
