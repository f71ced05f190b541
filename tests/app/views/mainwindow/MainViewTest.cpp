// The main window's view states, computed from the model and a "now"
// without a display: status line, frame, pass bars, log bar, controls,
// preview row, inventory, panorama progress, indicators and glyphs.

#include <gtest/gtest.h>
#include <atomic>
#include <memory>

#include <fstream>
#include <functional>
#include <optional>

#include "app/base/VirtualQueue.hpp"
#include "app/views/mainwindow/Controls.hpp"
#include "app/views/mainwindow/DroneGlyph.hpp"
#include "app/views/mainwindow/Indicators.hpp"
#include "app/views/mainwindow/InventoryView.hpp"
#include "app/views/mainwindow/LogBar.hpp"
#include "app/views/mainwindow/MainView.hpp"
#include "app/views/mainwindow/PanoramaProgress.hpp"
#include "app/views/mainwindow/PassBars.hpp"
#include "app/views/mainwindow/PreviewRow.hpp"
#include "app/views/mainwindow/StatusLine.hpp"
#include "app/views/mainwindow/StatusPanel.hpp"
#include "app/owner/AppModel.hpp"
#include "destinations/DeliveryPending.hpp"
#include "platform/ActiveLanes.hpp"
#include "support/Eventually.hpp"
#include "support/TempFolder.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/PanoramaModel.hpp"
#include "app/models/PilotIDModel.hpp"
#include "app/models/SettingsModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/StorageModel.hpp"
#include "app/models/WindowModel.hpp"

namespace ferrow {
namespace {

using test::VirtualQueue;

// A database of `count` kept copies waiting for delivery.
std::shared_ptr<DeliveryPending> keptCopies(int count) {
    auto kept = DeliveryPending::inMemory();
    // Each copy has its own name and path, so that `count` records stand for `count` different
    // copies. A count of 0 gives an empty database, which is a case of its own in the delivery
    // test.
    for (int i = 0; i < count; ++i) {
        const std::string name = "Flight " + std::to_string(i);
        (void)kept->record({"CARD", "20261116", name, "/kept/" + name, "/kept", "dest", "Folder"}, "2026-11-16T10:00:00Z");
    }
    return kept;
}

// A model on a virtual clock, with short calls for the views that read several of its parts. Each
// call computes a fresh state from the model as it is at that moment, so a state kept in a
// variable does not follow later changes and has to be taken again.
struct ViewFixture {
    VirtualQueue queue;
    ActiveLanes numbers{[](double, std::function<void()>) {}};
    // The hook reads this member at each call, so a test can change or clear it after the model is
    // built.
    std::string destination = "S3 · footage";
    AppModel model;

    ViewFixture() : model(queue, true, hooks()) { model.lanes().useNumbers(&numbers); }
    AppModel::Hooks hooks() {
        AppModel::Hooks h;
        h.destinationLabel = [this] { return destination; };
        return h;
    }
    // A time relative to the virtual clock, which it does not move; negative seconds give a time
    // in the past.
    AppModel::TimePoint at(double seconds) const { return queue.now() + VirtualQueue::span(seconds); }
    // Starts a lane at that step; `change` sets it up further.
    void lane(const std::string& key, int step = 1, const std::function<void(LaneState&)>& change = {}) {
        // Starting comes first, because the change is found by key and a key without a lane
        // changes nothing. The card's name is "CARD_" plus the key, which the expected texts rely
        // on.
        model.lanes().start(key, "CARD_" + key);
        set(key, [&](LaneState& l) {
            l.step = step;
            // Runs after the step is set, so it may override that or the number given by the
            // start. The check is needed because calling an empty `std::function` throws.
            if (change) change(l);
        });
    }
    void set(const std::string& key, const std::function<void(LaneState&)>& change) {
        model.lanes().amendLane(key, change);
    }
    // The views that read several of the models, over this model's.
    MainView::Frame frame() const {
        // The height of the pass bars is worked out by the window model and handed in, so the
        // frame's minimum height follows the lanes.
        return MainView::frame(model.lanes(), model.status(), model.window(), model.sheets(),
                               model.window().passesHeight(model.lanes()));
    }
    std::optional<double> redrawIn(AppModel::TimePoint now) const {
        return MainView::redrawIn(model.lanes(), model.status(), model.panorama(), model.sheets(), model.settings(), now);
    }
    PassBars::State passBars() const {
        return PassBars::state(model.lanes(), model.status(), model.panorama(), model.sheets(),
                               model.lanes().destinationName());
    }
    Controls::State controls() const {
        return Controls::state(model.storage(), model.status(), model.window(), model.lanes());
    }
    PreviewRow::State previewRow() const {
        return PreviewRow::state(model.lanes(), model.status(), model.panorama(), model.settings());
    }
    std::vector<StatusPanel::HUDRow> statusRows(AppModel::TimePoint now) const {
        return StatusPanel::rows(model.lanes(), model.status(), model.panorama(), model.storage(), model.prefs(),
                                 model.paths().support, now);
    }
};

// Colours that come out of hue arithmetic differ in the last digits, so they are compared within
// 1e-6; fixed theme colours are compared with `==` in these tests.
bool near(const ThemeColor& a, const ThemeColor& b) {
    return std::abs(a.red - b.red) < 1e-6 && std::abs(a.green - b.green) < 1e-6 && std::abs(a.blue - b.blue) < 1e-6 &&
           std::abs(a.opacity - b.opacity) < 1e-6;
}

TEST(StatusLine, CountdownStillWorkingAndPlain) {
    struct Case {
        double total;
        double left;  // seconds to the deadline
        std::string text;
        double hue;
    };
    // The text rounds the time left up, while the hue uses it unrounded: with 6.2 of 10 s left it
    // says 7s and the hue is 0.62 of the full 0.33. The full time gives 0.33, which is green, and
    // it falls to 0, which is red.
    const Case cases[] = {
        {10, 10, "Transfer starts in 10s — press Snooze to cancel", 0.33},
        {10, 6.2, "Transfer starts in 7s — press Snooze to cancel", 0.62 * 0.33},
        {10, -3, "Transfer starts in 0s — press Snooze to cancel", 0},  // past the deadline: 0 in red
        {0, 5, "Transfer starts in 5s — press Snooze to cancel", 0},    // no total: red from the start
    };
    for (const Case& c : cases) {
        ViewFixture f;
        f.model.lanes().setGrace(f.at(c.left), c.total);
        // This text alone would show the "still working" line, so the case also proves that a
        // countdown takes its place.
        f.model.status().setText("Please stand by — reading the card");
        const auto d = StatusLine::display(f.model.lanes(), f.model.status(), f.queue.now());
        EXPECT_EQ(d.kind, StatusLine::Kind::countdown);
        EXPECT_EQ(d.text, c.text);
        EXPECT_TRUE(d.bold);
        EXPECT_TRUE(near(d.color, Theme::hsb(c.hue, 0.85, 0.95))) << c.text;
        EXPECT_FALSE(f.frame().busyVisible) << "no busy indicator during a countdown";
    }
    // Worked by hand to pin the conversion itself: at hue 0 red is the brightness 0.95, and the
    // other two are 0.95 × (1 - 0.85) = 0.1425.
    EXPECT_TRUE(near(Theme::hsb(0, 0.85, 0.95), {0.95, 0.1425, 0.1425}));

    ViewFixture f;
    f.model.status().setText("Please stand by — hashing 3 files");
    // Taken with the clock still standing where the text was set, so it equals the start of the
    // step.
    const auto since = f.queue.now();
    // Just below the 5 s from which the elapsed time is shown, so the text has to appear without a
    // suffix.
    f.queue.advance(4.9);
    auto d = StatusLine::display(f.model.lanes(), f.model.status(), f.queue.now());
    EXPECT_EQ(d.kind, StatusLine::Kind::stillWorking);
    EXPECT_EQ(d.text, "Please stand by — hashing 3 files");
    // The wave colour depends on the time, so both sides must use the same "now".
    EXPECT_TRUE(near(d.color, Theme::wave(f.queue.now())));
    EXPECT_FALSE(d.bold);
    EXPECT_TRUE(f.frame().busyVisible);
    // The clock stands at 4.9 s, so 0.1 s more is exactly 5 s and the suffix appears. Seconds are
    // cut off, not rounded: 125.7 s reads 2:05, and 4.99 s still gives nothing.
    EXPECT_EQ(StatusLine::elapsed(since, f.at(0.1)), "  (0:05 so far — still working)");
    EXPECT_EQ(StatusLine::elapsed(since, since + VirtualQueue::span(125.7)), "  (2:05 so far — still working)");
    EXPECT_EQ(StatusLine::elapsed(since, since + VirtualQueue::span(4.99)), "");

    // While a question waits, neither count runs beside the question's own,
    // and no spinner says the run is busy: it waits for the pilot.
    for (const bool grace : {false, true}) {
        if (grace) f.model.lanes().setGrace(f.at(8), 0);
        const auto question =
            std::make_shared<DialogRequest>(question::AlreadyUploaded{"A", 1}, 60, [&] { return f.queue.now(); });
        f.model.lanes().ask(question);
        // Looks 30 s ahead, past the grace deadline of 8 s but within the question's own 60 s, so
        // neither count may show through.
        d = StatusLine::display(f.model.lanes(), f.model.status(), f.at(30));
        EXPECT_EQ(d.kind, StatusLine::Kind::plain) << grace;
        EXPECT_EQ(d.text, "Waiting for your answer — the run goes on once you choose.") << grace;
        EXPECT_FALSE(d.bold) << grace;
        EXPECT_FALSE(f.frame().busyVisible) << grace;
        // Without this the first round's question would still be waiting in the second round and
        // hide what that round tests.
        f.model.lanes().dismiss(question);
    }
    // The grace set in the second round was never ended, so its countdown returns as soon as the
    // question is gone.
    EXPECT_EQ(StatusLine::display(f.model.lanes(), f.model.status(), f.queue.now()).kind, StatusLine::Kind::countdown);
    f.model.lanes().endGrace();
    // The question answered, the run's own line is back.
    d = StatusLine::display(f.model.lanes(), f.model.status(), f.queue.now());
    // The step still counts from `since`, so a question does not restart it. The clock has not
    // moved from 4.9 s, as `at(30)` only computed a time, and the suffix is therefore empty here.
    EXPECT_EQ(d.text, "Please stand by — hashing 3 files" + StatusLine::elapsed(since, f.queue.now()));
    EXPECT_TRUE(f.frame().busyVisible);
    f.model.lanes().setGrace(f.at(8), 0);
    EXPECT_EQ(StatusLine::display(f.model.lanes(), f.model.status(), f.queue.now()).kind, StatusLine::Kind::countdown);
    f.model.lanes().endGrace();

    // Without the "Please stand by" opening the same status text is an ordinary line: no wave
    // colour, no elapsed time and no busy indicator.
    f.model.status().setText("Watching for cards…");
    d = StatusLine::display(f.model.lanes(), f.model.status(), f.queue.now());
    EXPECT_EQ(d.kind, StatusLine::Kind::plain);
    EXPECT_EQ(d.text, "Watching for cards…");
    EXPECT_EQ(d.color, Theme::system::secondaryText);
    EXPECT_FALSE(f.frame().busyVisible);
    // The status line stays plain here, so the indicator is switched on by the lane's download
    // alone.
    f.lane("A", 1, [](LaneState& l) { l.cloudActive = true; });
    EXPECT_TRUE(f.frame().busyVisible) << "a cloud download shows the busy indicator";
}

TEST(MainViewFrame, MinimumSizeOverlaySheetAndTray) {
    ViewFixture f;
    auto fr = f.frame();
    EXPECT_DOUBLE_EQ(fr.minWidth, 844.8);
    // The 190 is the height of the pass bars in their single form, the 470 everything else in the
    // window without the tray.
    EXPECT_DOUBLE_EQ(fr.minHeight, 190 + 470);
    EXPECT_FALSE(fr.question);
    EXPECT_FALSE(fr.sheet);
    EXPECT_EQ(fr.tray, MainView::TrayContent::none);
    EXPECT_EQ(fr.logBarBottom, 14);

    // Two requests of the same kind, told apart by their ids, since the frame reports the id of
    // the question it shows and not its content.
    auto first = std::make_shared<DialogRequest>(question::Mission{}, 60, [&] { return f.queue.now(); });
    auto second = std::make_shared<DialogRequest>(question::Mission{}, 60, [&] { return f.queue.now(); });
    f.model.lanes().ask(first);
    f.model.lanes().ask(second);
    EXPECT_EQ(f.frame().question, first->id) << "the older question is shown";
    f.model.lanes().dismiss(first);
    EXPECT_EQ(f.frame().question, second->id);

    f.model.sheets().show(FirstRunDialog{FirstRunSheet::About{}});
    f.model.window().setLogTray(true);
    // The frame is a snapshot, so it has to be taken again after the sheet and the tray have
    // changed.
    fr = f.frame();
    EXPECT_TRUE(fr.sheet);
    // The open tray adds 250 to the minimum height; the sheet adds nothing, as it lies over the
    // window.
    EXPECT_DOUBLE_EQ(fr.minHeight, 190 + 470 + 250);
    EXPECT_EQ(fr.logBarBottom, 6);
    EXPECT_EQ(fr.tray, MainView::TrayContent::log);
    // The argument chooses the panel that takes the tray: false for the panoramas, true for
    // stabilizing.
    ASSERT_TRUE(f.model.window().openPanel(false));
    EXPECT_EQ(f.frame().tray, MainView::TrayContent::panoramas);
    ASSERT_TRUE(f.model.window().closePanel());
    ASSERT_TRUE(f.model.window().openPanel(true));
    EXPECT_EQ(f.frame().tray, MainView::TrayContent::stabilize);
    // Switches the tray to the log while the panel stays open, so the content changes without a
    // `closePanel`.
    f.model.window().togglePanelLog();
    EXPECT_EQ(f.frame().tray, MainView::TrayContent::log);
}

// The window draws again by itself only while something on it moves; an
// idle window waits for the next change of the model.
TEST(MainViewFrame, RedrawsByItselfOnlyWhileSomethingMoves) {
    // An empty `in` means that the window asks for no redraw and waits for the model to change; a
    // number is the longest time in seconds until the next one.
    struct Case {
        const char* name;
        std::function<void(ViewFixture&)> setUp;
        std::optional<double> in;
    };
    // The lambda has the same name as the namespace. `question::Mission` inside it still works,
    // because a name before `::` is looked up among namespaces and types, not variables. The
    // request's clock refers to the fixture, which outlives it, as the fixture's model holds the
    // request.
    const auto question = [](ViewFixture& f) {
        f.model.lanes().ask(std::make_shared<DialogRequest>(question::Mission{}, 60, [&f] { return f.queue.now(); }));
    };
    // Each row makes one thing move, or holds it still, on an otherwise idle window, so a wrong
    // interval points to its cause. The times differ because a countdown, a spinner and a clock
    // need redrawing at different rates.
    const Case cases[] = {
        {"idle", [](ViewFixture&) {}, std::nullopt},
        {"a plain status line", [](ViewFixture& f) { f.model.status().setText("Done — CARD_A"); }, std::nullopt},
        {"a finished lane", [](ViewFixture& f) { f.lane("A", 3, [](LaneState& l) { l.finished = true; }); }, std::nullopt},
        {"the grace countdown", [](ViewFixture& f) { f.model.lanes().setGrace(f.at(8), 10); }, 0.2},
        {"a long step", [](ViewFixture& f) { f.model.status().setText("Please stand by — reading"); },
         MainView::spinnerSec},
        {"a long step held by a question",
         [&](ViewFixture& f) {
             // By itself this text asks for the spinner's interval, as in the row before it. The
             // question on top has to take that away, because no spinner is shown while it waits.
             f.model.status().setText("Please stand by — reading");
             question(f);
         },
         std::nullopt},
        {"a cloud download", [](ViewFixture& f) { f.lane("A", 1, [](LaneState& l) { l.cloudActive = true; }); },
         MainView::spinnerSec},
        {"a bar without a known end",
         [](ViewFixture& f) { f.lane("A", 1, [](LaneState& l) { l.p1Indeterminate = true; }); }, MainView::spinnerSec},
        {"the status panel, no session",
         [](ViewFixture& f) { f.model.settings().showStatusPanelUnsaved(true); }, HUD::stagingRefreshSec},
        {"the status panel's session clock",
         [](ViewFixture& f) {
             // The same panel as in the row above; the lane's session start is what adds a running
             // clock and with it the clock's own interval.
             f.model.settings().showStatusPanelUnsaved(true);
             f.lane("A", 1, [&](LaneState& l) { l.hudSessionStart = f.at(-30); });
         },
         MainView::sessionClockSec},
    };
    for (const Case& c : cases) {
        ViewFixture f;
        c.setUp(f);
        const std::optional<double> in = f.redrawIn(f.queue.now());
        // Compares presence first and the value only when both have one, so that a missing
        // interval is reported as a failure instead of reading an empty optional.
        EXPECT_EQ(in.has_value(), c.in.has_value()) << c.name;
        if (in && c.in) {
            EXPECT_DOUBLE_EQ(*in, *c.in) << c.name;
        }
    }
}

TEST(PassBars, FormsAndTheRowsOfEachLane) {
    ViewFixture f;
    // No lane: the single form of the default lane.
    auto s = f.passBars();
    // The bars are drawn even without a lane, from a lane with default values, which is why the
    // texts below are the defaults.
    EXPECT_EQ(s.form, PassBars::Form::single);
    ASSERT_EQ(s.single.size(), 3u);
    EXPECT_EQ(s.single[0].title, "Step 1 of 3 · Copying from card");
    EXPECT_EQ(s.single[1].title, "Step 2 of 3 · Checking the copy");
    EXPECT_EQ(s.single[2].title, "Step 3 of 3 · Uploading to S3 · footage");
    EXPECT_EQ(s.single[1].info, "Waiting…");
    EXPECT_EQ(s.single[0].info, " ") << "an empty line keeps its height";
    EXPECT_FALSE(s.single[0].compact);
    // Clearing the label takes effect at the next state, because the hook is asked each time; an
    // empty label gets a general wording instead of a title that breaks off.
    f.destination.clear();
    EXPECT_EQ(f.passBars().single[2].title, "Step 3 of 3 · Uploading to your destination");

    // One lane: the single form, with the info lines shortened.
    f.lane("A", 1, [](LaneState& a) {
        // The raw progress line has columns of spaces and an "ETA" prefix. The view joins its
        // parts with dots, turns "ETA 0:00:41" into "0:00:41 left" and adds the overall count
        // without its "Overall: ".
        a.p1Info = "62%   118.4MB/s   ETA 0:00:41";
        a.overallLabel = "Overall: 7 of 12 files";
        a.p1Fraction = 0.62;
        // An empty label must come out as a single space, so that the row keeps its height.
        a.p2Label = "";
        a.sourceKind = "Folder";
    });
    s = f.passBars();
    EXPECT_EQ(s.form, PassBars::Form::single);
    EXPECT_EQ(s.single[0].info, "62%  ·  118.4MB/s  ·  0:00:41 left  ·  7 of 12 files");
    EXPECT_EQ(s.single[0].title, "Step 1 of 3 · Copying from folder");
    EXPECT_EQ(s.single[1].info, " ");
    EXPECT_EQ(s.single[0].tint, Theme::sky);
    // A sentence in place of a progress line is not taken apart into words.
    const std::string done = "✓ Upload complete — checksum verified on S3 · footage";
    // The sentence has spaces and a dot of its own, so splitting it like a progress line would
    // damage it. It has to pass unchanged, with just the overall count added behind it.
    f.set("A", [&](LaneState& a) {
        a.p3Info = done;
        a.p3OverallLabel = "Overall: 6 of 6 files";
    });
    EXPECT_EQ(f.passBars().single[2].info,
              "✓ Upload complete — checksum verified on S3 · footage  ·  6 of 6 files");
    // Without an overall label the sentence stands alone, with no separator left hanging at its
    // end.
    f.set("A", [](LaneState& a) { a.p3OverallLabel.clear(); });
    EXPECT_EQ(f.passBars().single[2].info, done);

    // A cloud download takes row 1, even over an indeterminate pass 1.
    const std::string cloudLine = "Downloading from the cloud drive…  2 of 5 files";
    // Sets the download and the indeterminate pass 1 together, so the row has to choose: it takes
    // the download's text and fraction and is not indeterminate.
    f.set("A", [&](LaneState& a) {
        a.cloudLine = cloudLine;
        a.cloudFraction = 0.4;
        a.p1Indeterminate = true;
    });
    s = f.passBars();
    EXPECT_EQ(s.single[0].info, cloudLine);
    EXPECT_DOUBLE_EQ(s.single[0].fraction, 0.4);
    EXPECT_FALSE(s.single[0].indeterminate);
    // Only the line is cleared and the fraction stays at 0.4. Row 1 falls back to pass 1 all the
    // same, so the text decides whether a download is shown.
    f.set("A", [](LaneState& a) { a.cloudLine.clear(); });
    EXPECT_TRUE(f.passBars().single[0].indeterminate);

    // Two or more lanes: one block each, rows by step, compact.
    f.set("A", [](LaneState& a) { a.isFuji = true; });
    f.lane("B", 2);
    // Overrides the number given at the start. With 0 the header falls back to the place in the
    // list, which is 3 for the third lane.
    f.lane("C", 3, [](LaneState& c) { c.number = 0; });
    ASSERT_FALSE(f.model.lanes().empty());
    // The flag is set directly, so the lane is not pruned and its block stays in the list, marked
    // as finished.
    f.model.lanes().amend(0, [&](LaneState& l) { l.finished = true; });
    s = f.passBars();
    ASSERT_EQ(s.form, PassBars::Form::laneList);
    ASSERT_EQ(s.blocks.size(), 3u);
    // A block has as many rows as its lane's step, 1, 2 and 3 here; the finished lane keeps the
    // row of the step it was at.
    ASSERT_EQ(s.blocks[0].rows.size(), 1u);
    ASSERT_EQ(s.blocks[1].rows.size(), 2u);
    ASSERT_EQ(s.blocks[2].rows.size(), 3u);
    EXPECT_EQ(s.blocks[2].header, "Lane 3 · CARD_C") << "no number: the position";
    EXPECT_EQ(s.blocks[1].header, "Lane " + std::to_string(f.model.lanes().all()[1].number) + " · CARD_B");
    EXPECT_TRUE(s.blocks[0].finished);
    EXPECT_EQ(s.blocks[0].dot, Theme::system::gray.withOpacity(0.35)) << "a finished lane's dot is empty";
    // Lane A has the Fuji flag, so its row takes that tint instead of the sky colour it had as a
    // single lane.
    EXPECT_EQ(s.blocks[0].rows[0].tint, Theme::fuji);
    EXPECT_EQ(s.blocks[0].rows[0].title, "Step 1 of 3 · Copying from folder") << "each block its own source";
    // C is at the furthest step, 3, and gets the green dot; B at step 2 is behind it and gets the
    // yellow one.
    EXPECT_EQ(s.blocks[2].dot, Theme::dot::green);
    EXPECT_EQ(s.blocks[1].dot, Theme::dot::yellow);
    EXPECT_TRUE(s.blocks[1].rows[0].compact);
    EXPECT_EQ(s.blocks[1].id, f.model.lanes().all()[1].id);

    // Viewing a panorama with no run and fewer than two lanes.
    ViewFixture g;
    g.model.panorama().view({"/p/SET_1", "Equirectangular"});
    // The render's progress takes the place of the bars while nothing runs. The checks below take
    // each condition away in turn, first by a run and then by a second lane, with the panorama
    // still being viewed.
    EXPECT_EQ(g.passBars().form, PassBars::Form::renderProgress);
    g.model.status().runStarted("CARD_A");
    EXPECT_EQ(g.passBars().form, PassBars::Form::single) << "a running card brings the bars back";
    // The run has to end first, otherwise the lane list below could be put down to the run and not
    // to the two lanes.
    g.model.status().runFinished("CARD_A");
    g.lane("A");
    g.lane("B");
    EXPECT_EQ(g.passBars().form, PassBars::Form::laneList);
}

// While the folder-card sheet is open nothing is copied yet: the steps say
// the run waits for the pilot, not that a card is being copied.
TEST(PassBars, TheFolderCardSheetLeavesTheRunWaitingForThePilot) {
    // The sheet and the run are set separately, because the waiting text depends on both: the
    // folder-card sheet must be open and no card may be running.
    struct Case {
        const char* what;
        std::optional<FirstRunDialog> sheet;
        bool running;
        std::string title, info;
    };
    const std::string waiting = "Waiting for you — nothing is copied until you confirm the folder";
    // With no lane the title comes from the default source, "card". The folder-card sheet changes
    // it to "folder" as well as filling the info line, and a running card undoes both even though
    // the sheet is still open.
    const Case cases[] = {
        {"no sheet", std::nullopt, false, "Step 1 of 3 · Copying from card", " "},
        {"the folder-card sheet", FirstRunSheet::FolderCard{}, false, "Step 1 of 3 · Copying from folder", waiting},
        {"another sheet", FirstRunSheet::About{}, false, "Step 1 of 3 · Copying from card", " "},
        {"the folder-card sheet over a running card", FirstRunSheet::FolderCard{}, true,
         "Step 1 of 3 · Copying from card", " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ViewFixture f;
        if (c.sheet) f.model.sheets().show(*c.sheet);
        if (c.running) f.model.status().runStarted("CARD_A");
        const PassBars::State s = f.passBars();
        ASSERT_EQ(s.form, PassBars::Form::single);
        ASSERT_EQ(s.single.size(), 3u);
        EXPECT_EQ(s.single[0].title, c.title);
        EXPECT_EQ(s.single[0].info, c.info);
        // The waiting text belongs to step 1 alone; the title of the next step stays as it is.
        EXPECT_EQ(s.single[1].title, "Step 2 of 3 · Checking the copy");
    }
}

TEST(LogBar, TagColoursAndButtons) {
    // "warn" has the same colour as the empty tag, so a tag gets a colour of its own just for ok,
    // fail and info.
    const std::pair<const char*, ThemeColor> tags[] = {{"ok", Theme::system::green},
                                                      {"fail", Theme::system::red},
                                                      {"info", Theme::system::secondaryText},
                                                      {"warn", Theme::system::primaryText},
                                                      {"", Theme::system::primaryText}};
    for (const auto& [tag, colour] : tags) EXPECT_EQ(LogBar::tagColor(tag), colour) << tag;

    ViewFixture f;
    auto s = LogBar::state(f.model.log(), f.model.window());
    // An empty log gives no line at all, which is not the same as an empty text.
    EXPECT_FALSE(s.line);
    EXPECT_EQ(s.trayButton, "Show Log ▴");
    EXPECT_FALSE(s.panelButton);
    f.model.log().add("[12:00:01] first", "ok");
    f.model.log().add("[12:00:02] copy failed", "fail");
    s = LogBar::state(f.model.log(), f.model.window());
    // The bar shows the newest entry, and its colour comes from that entry's tag, so the earlier
    // "ok" must not be seen here.
    EXPECT_EQ(s.line, "[12:00:02] copy failed");
    EXPECT_EQ(s.lineColor, Theme::system::red);
    // A message of several lines reads as one, a space at each break.
    f.model.log().add("PERMISSION ERROR: The system blocked access to CARD.\nGive your user read access  \n  then "
                      "re-insert the card.\n",
                      "fail");
    // The spaces around a break go with it: "access", two spaces, the break and two more spaces
    // come out with one space between the words, and the break at the end leaves nothing behind.
    EXPECT_EQ(LogBar::state(f.model.log(), f.model.window()).line,
              "PERMISSION ERROR: The system blocked access to CARD. Give your user read access then re-insert the card.");
    // A run of breaks counts as one, so "a\n\n\nb" has a single space, and so does the
    // two-character "\r\n". A break at the start adds no space.
    const std::pair<const char*, const char*> lines[] = {
        {"one", "one"}, {"a\nb", "a b"}, {"a\r\nb", "a b"}, {"\nlead", "lead"}, {"a\n\n\nb", "a b"}, {"", ""}};
    for (const auto& [text, line] : lines) EXPECT_EQ(LogBar::oneLine(text), line) << text;

    // Opening a panel also opens the tray, so the tray has to be closed by hand to reach the state
    // of an open panel behind a closed tray.
    ASSERT_TRUE(f.model.window().openPanel(false));
    f.model.window().setLogTray(false);  // the panel opened it; the pilot closes it
    EXPECT_FALSE(LogBar::state(f.model.log(), f.model.window()).panelButton) << "a closed tray offers no switch";
    f.model.window().setLogTray(true);
    EXPECT_EQ(LogBar::state(f.model.log(), f.model.window()).trayButton, "Hide Log ▾");
    // The button names what a click would bring, not what is on show: "Log" while the panel is
    // visible, and the panel's name while the log is.
    EXPECT_EQ(LogBar::state(f.model.log(), f.model.window()).panelButton, "Log");
    f.model.window().togglePanelLog();
    EXPECT_EQ(LogBar::state(f.model.log(), f.model.window()).panelButton, "Panoramas");
    ASSERT_TRUE(f.model.window().closePanel());
    // The first panel is closed before this one opens, so the button's name can come from this
    // panel alone.
    ASSERT_TRUE(f.model.window().openPanel(true));
    f.model.window().togglePanelLog();
    EXPECT_EQ(LogBar::state(f.model.log(), f.model.window()).panelButton, "Stabilizing");
}

TEST(Controls, AdjustClockDeliveryAndSnooze) {
    // Two sources can ask for the button: a measured error and the result of a clock check. Either
    // may be absent, which is why both are optional.
    struct ClockCase {
        std::optional<int> error;
        std::optional<bool> lineOK;
        bool shown;
    };
    // The limit for the error is 900: 899 does not show the button and 900 does. A failed check
    // shows it even with an error of 3, and a passed check does not hide it at 900, so either
    // reason is enough.
    const ClockCase clocks[] = {{std::nullopt, std::nullopt, false}, {899, std::nullopt, false}, {900, std::nullopt, true},
                                {std::nullopt, false, true},          {3, false, true},          {900, true, true},
                                {0, true, false}};
    for (const ClockCase& c : clocks) {
        ViewFixture f;
        if (c.error) f.model.status().clockLevel(*c.error, "");
        if (c.lineOK) f.model.status().clockChecked({"clock", *c.lineOK});
        // The -1 and 2 appear just in the failure message, as marks for a value that was not set.
        EXPECT_EQ(f.controls().adjustClock, c.shown) << c.error.value_or(-1) << " " << c.lineOK.value_or(2);
    }

    struct DeliveryCase {
        bool caching;
        int pending;
        std::optional<std::string> button;
    };
    // The button is absent when caching is off and nothing waits. Waiting copies bring it up even
    // with caching off, so they stay reachable, and the count is left out when it is 0.
    const DeliveryCase deliveries[] = {
        {false, 0, std::nullopt}, {false, 1, "Delivery (1)"}, {true, 0, "Delivery"}, {true, 12, "Delivery (12)"}};
    for (const DeliveryCase& c : deliveries) {
        ViewFixture f;
        f.model.storage().loadSwitch(JSONObject{{"accelerated_caching", c.caching}});
        // The database has to be in place before the refresh that counts its copies.
        f.model.storage().useDelivery(keptCopies(c.pending));
        f.model.storage().refreshDelivery();
        // The count is not ready when `refreshDelivery` returns. Reading the controls before
        // `measuring()` ends could show the state from before the refresh.
        ASSERT_TRUE(f.queue.runUntil([&] { return !f.model.storage().measuring(); }));
        const auto s = f.controls();
        EXPECT_EQ(s.deliveryButton, c.button);
        EXPECT_EQ(s.caching, c.caching ? "Active" : "Inactive");
        EXPECT_EQ(s.cachingColor, c.caching ? Theme::sky : Theme::system::secondaryText);
    }

    // A fresh fixture, so the snooze, pin and card checks start from the defaults and not from a
    // delivery case.
    ViewFixture f;
    EXPECT_EQ(f.controls().snoozeButton, "Snooze");
    EXPECT_EQ(f.controls().cardName, "—");
    f.model.status().setSnoozed(true);
    f.model.status().setSnoozeLabel("Snoozed — 9:59 left");
    EXPECT_EQ(f.controls().snoozeButton, "Cancel Snooze");
    EXPECT_EQ(f.controls().snoozeLabel, "Snoozed — 9:59 left");
    f.model.window().setPinned(true);
    EXPECT_EQ(f.controls().pinTooltip,
              "Pinned: this window stays open. Click to let it hide itself when idle.");
    // Source and card name follow the current lane; without one the name was the "—" of the
    // default lane.
    f.lane("A", 1, [](LaneState& l) { l.sourceKind = "Drone Storage"; });
    EXPECT_EQ(f.controls().sourceKind, "Drone Storage");
    EXPECT_EQ(f.controls().cardName, "CARD_A");
}

TEST(PreviewRow, ContentCellsAndSidePanel) {
    ViewFixture f;
    // Nothing is on show yet: no lane, no panorama, no inventory and no status panel. The rest of
    // the test adds them one after the other and checks which one wins.
    auto s = f.previewRow();
    EXPECT_EQ(s.content, PreviewRow::Content::empty);
    EXPECT_EQ(s.side, PreviewRow::Side::dotsAndBadge);
    EXPECT_FALSE(s.laneDots);

    const std::string caption = "Preview — 1:30 into DJI_0001.MP4";
    // The paths lead to no real pictures. The state just picks a path and does not open it, so the
    // test needs no files.
    f.lane("A", 1, [&](LaneState& a) {
        a.previewPath = "/c/preview-A.jpg";
        a.previewQuarter = "/c/preview-A-q.jpg";
        a.previewCaption = caption;
    });
    // Lane A already has a picture, yet the viewed panorama takes the large place as long as no
    // run is going on.
    f.model.panorama().view({"/p/SET", "Equirectangular"});
    s = f.previewRow();
    EXPECT_EQ(s.content, PreviewRow::Content::panorama);
    EXPECT_EQ(s.viewing, (PanoramaModel::Viewing{"/p/SET", "Equirectangular"})) << "the viewed projection, large";
    f.model.panorama().view({"/p/SET", "Stereographic"});
    EXPECT_EQ(f.previewRow().viewing, (PanoramaModel::Viewing{"/p/SET", "Stereographic"}));
    // The panorama is not closed here; the run alone takes the place back, and `viewing` is empty
    // while it lasts.
    f.model.status().runStarted("CARD_A");
    s = f.previewRow();
    EXPECT_EQ(s.content, PreviewRow::Content::picture);
    EXPECT_FALSE(s.viewing) << "a run brings the card's picture back";
    EXPECT_EQ(s.picture, "/c/preview-A.jpg") << "the full picture when alone";
    EXPECT_EQ(s.caption, caption);

    // A second lane changes the single picture to the grid of four, with lane A now shown by its
    // reduced copy.
    f.lane("B");
    s = f.previewRow();
    EXPECT_EQ(s.content, PreviewRow::Content::quadrants);
    ASSERT_FALSE(s.cells.empty());
    EXPECT_EQ(s.cells[0].picture, "/c/preview-A-q.jpg") << "the quarter picture in the grid";
    // Lane B has no picture, so its cell shows the logo at 0.25; the two cells without a lane show
    // it stronger, at 0.55.
    EXPECT_EQ(s.cells[1].logoOpacity, 0.25);
    EXPECT_EQ(s.cells[2].logoOpacity, 0.55);
    EXPECT_EQ(s.cells[3].logoOpacity, 0.55);
    EXPECT_TRUE(s.laneDots);

    f.model.settings().showStatusPanelUnsaved(true);
    EXPECT_EQ(f.previewRow().side, PreviewRow::Side::statusPanel);
    // The status panel is still switched on, so this checks the order of the two and not just that
    // an inventory is shown.
    f.model.lanes().amend(1, [&](LaneState& l) { l.inventory = CardInventory{}; });
    EXPECT_EQ(f.previewRow().side, PreviewRow::Side::inventory) << "the inventory wins";

    // The pilot's switch hides the box at once, as the settings hold it.
    EXPECT_TRUE(f.previewRow().previewShown);
    // The setter reports whether the setting was taken. The assert keeps a failed write from
    // looking like a fault of the view.
    ASSERT_TRUE(f.model.settings().setPreview(false));
    EXPECT_FALSE(f.previewRow().previewShown);
    ASSERT_TRUE(f.model.settings().setPreview(true));
    EXPECT_TRUE(f.previewRow().previewShown);
}

TEST(InventoryView, ByteCountsAndLines) {
    // Units are steps of 1000. KB are whole, MB have up to one decimal, GB and TB up to two, and
    // zeros at the end are dropped: 4'000'000 is "4 MB". Rounding may move up a unit: 999'499 is
    // "999 KB", but 999'500 would round to 1000 KB and becomes "1 MB".
    const std::pair<std::uint64_t, const char*> sizes[] = {
        {0, "Zero KB"},      {1, "1 byte"},         {532, "532 bytes"},     {999, "999 bytes"},
        {1000, "1 KB"},      {1499, "1 KB"},        {12'345, "12 KB"},      {999'499, "999 KB"},
        {999'500, "1 MB"},   {4'200'000, "4.2 MB"}, {4'000'000, "4 MB"},    {1'050'000'000, "1.05 GB"},
        {2'000'000'000, "2 GB"}, {1'234'567'890'123ULL, "1.23 TB"}};
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(InventoryView::byteCount(bytes), text) << bytes;

    CardInventory inv;
    // The three values are files, bytes and groups. The groups count the panoramas or series that
    // the files belong to and are 0 for plain videos.
    inv.videos = {3, 3'000'000'000, 0};
    inv.panoTiles = {26, 52'000'000, 1};
    inv.hyperlapse = {0, 0, 0};
    auto s = InventoryView::state("DJI_AVATA2_001", "Card", inv);
    EXPECT_EQ(s.title, "CARD CONTENTS");
    // Seven is the fixed part, from the source and the total to the hyperlapses, including kinds
    // with no files. The indexes below depend on this order.
    ASSERT_EQ(s.lines.size(), 7u) << "no Other line without other files";
    EXPECT_EQ(s.lines[0].label, "Card");
    EXPECT_EQ(s.lines[0].color, Theme::kodak);
    // The total adds up the kinds: 3 + 26 = 29 files, and 3'000'000'000 + 52'000'000 bytes read as
    // 3.05 GB.
    EXPECT_EQ(s.lines[1].value, "29  ·  3.05 GB");
    EXPECT_EQ(s.lines[2].value, "3  ·  3 GB");
    EXPECT_EQ(s.lines[2].color, Theme::green);
    EXPECT_EQ(s.lines[3].value, "0");
    // A kind without files keeps its line but is dimmed, so the lines do not move from card to
    // card.
    EXPECT_NEAR(s.lines[3].color.opacity, 0.3, 1e-9) << "dimmed";
    EXPECT_EQ(s.lines[5].value, "26  ·  52 MB  ·  1 panorama");
    // Two groups for the plural; the state above was for one, which reads "1 panorama".
    inv.panoTiles.groups = 2;
    // One other file is enough for the eighth line, which comes last, so the indexes of the lines
    // before it do not change.
    inv.other = {1, 10, 0};
    inv.hyperlapse = {40, 80'000'000, 2};
    s = InventoryView::state("X", "Drone Storage", inv);
    EXPECT_EQ(s.title, "STORAGE CONTENTS");
    EXPECT_EQ(s.lines[5].value, "26  ·  52 MB  ·  2 panoramas");
    EXPECT_EQ(s.lines[6].value, "40  ·  80 MB  ·  2 series");
    ASSERT_EQ(s.lines.size(), 8u);
    EXPECT_EQ(s.lines[7].value, "1  ·  10 bytes");
    EXPECT_EQ(s.lines[7].color, Theme::system::primaryText);
    // An inventory with nothing in it still has its total line, with zeros instead of a gap.
    EXPECT_EQ(InventoryView::state("X", "Card", CardInventory{}).lines[1].value, "0  ·  Zero KB");
}

TEST(PanoramaProgress, StatusTableButtonsAndFiles) {
    using Phase = PanoramaQueue::ExportPhase;
    using Export = PanoramaQueue::ExportState;
    // After the phase come the place in line, the fraction and a text. That text is the stage
    // while rendering, the reason when failed and the saved path when done; the path is not part
    // of the status line. A render without a stage gives a space, so the line keeps its height.
    const std::pair<std::optional<Export>, std::string> statuses[] = {
        {std::nullopt, "Press Render Full Resolution Projection to start."},
        {Export{"1", "SET", "Sphere", "dng", Phase::queued, 3, 0, ""}, "Number 3 in line"},
        {Export{"1", "SET", "Sphere", "dng", Phase::done, 0, 1, "/x.dng"}, "Finished — saved:"},
        {Export{"1", "SET", "Sphere", "dng", Phase::rendering, 0, 0.4, "stitching"}, "stitching"},
        {Export{"1", "SET", "Sphere", "dng", Phase::failed, 0, 0, "out of memory"}, "out of memory"},
        {Export{"1", "SET", "Sphere", "dng", Phase::rendering, 0, 0.4, ""}, " "},
    };
    for (const auto& [e, text] : statuses) EXPECT_EQ(PanoramaProgress::statusText(e), text);

    ViewFixture f;
    // The path ends in a slash on purpose. The exports below name their set "SET_1", so the set's
    // name has to be found in the path in spite of the slash.
    f.model.panorama().view({"/cards/SET_1/", "Sphere"});
    // Stands in for the disk and the system's choice of apps, so the result does not depend on
    // what is installed where the tests run. Only "/out/a.dng" exists and has an app.
    PanoramaProgress::Environment env;
    env.exists = [](const std::string& p) { return p == "/out/a.dng"; };
    env.appName = [](const std::string& p) -> std::optional<std::string> {
        if (p == "/out/a.dng") return "darktable";
        return std::nullopt;
    };
    auto s = PanoramaProgress::state(f.model.panorama(), f.model.lanes(), env);
    EXPECT_TRUE(s.startButton);
    EXPECT_EQ(s.title, "Rendering Sphere at full resolution");
    EXPECT_EQ(s.fraction, 0);
    EXPECT_FALSE(s.indeterminate);

    // Two exports, of which just the first belongs to the viewed set. It is waiting in line, so
    // the start button goes and the bar has no known end yet.
    f.model.panorama().seed({}, {Export{"1", "SET_1", "Sphere", "dng", Phase::queued, 2, 0, ""},
                                 Export{"2", "SET_2", "Sphere", "dng", Phase::done, 0, 1, "/out/other.dng"}});
    s = PanoramaProgress::state(f.model.panorama(), f.model.lanes(), env);
    EXPECT_FALSE(s.startButton);
    EXPECT_TRUE(s.indeterminate);
    EXPECT_EQ(s.status, "Number 2 in line");
    EXPECT_TRUE(s.files.empty()) << "another set's file is not shown";

    f.model.panorama().seed({}, {Export{"1", "SET_1", "Sphere", "dng", Phase::done, 0, 1, "/out/a.dng"},
                                 Export{"2", "SET_1", "Sphere", "tiff", Phase::done, 0, 1, "/out/a.tiff"}});
    // The tint comes from the current lane, although the exports themselves were seeded without
    // any lane.
    f.lane("A", 1, [](LaneState& l) { l.isFuji = true; });
    s = PanoramaProgress::state(f.model.panorama(), f.model.lanes(), env);
    EXPECT_EQ(s.tint, Theme::fuji);
    ASSERT_EQ(s.files.size(), 2u);
    EXPECT_EQ(s.files[0].openButton, "Open in darktable");
    EXPECT_TRUE(s.files[0].enabled);
    // A saved file that is gone keeps its entry, with the path in the text and the button
    // disabled. No app is known for it, so the button falls back to the general wording.
    EXPECT_EQ(s.files[1].text, "File no longer at /out/a.tiff");
    EXPECT_EQ(s.files[1].openButton, "Open in Default App");
    EXPECT_FALSE(s.files[1].enabled);
}

// A full-resolution render moves on without its queue calling back (its
// stage, time and progress): each redraw reads it afresh, and the window
// redraws every 2 s while it renders.
TEST(PanoramaProgress, ARunningRenderIsReadAfreshAtEachRedraw) {
    using Phase = PanoramaQueue::ExportPhase;
    // Declared before the fixture and so destroyed after it: the folder with the program and the
    // set lasts as long as the model that uses them.
    test::TempFolder tmp;
    const std::string name = "2024-06-01_143512-Harbour-pan";
    tmp.file("lib/" + name + "/DJI_0001.JPG", "tile");
    const std::string set = (tmp.path() / "lib" / name).string();
    // The render ends when this file exists, which puts its length in the test's hands and not in
    // a fixed sleep.
    const std::filesystem::path gate = tmp.path() / "open";
    // A PanoVolo that says nothing and renders until the gate opens.
    test::writeExecutable(tmp.path() / "bin/PanoVolo",
                          "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'PanoVolo 3.2.1'; exit 0; fi\n"
                          "while [ ! -e '" + gate.string() + "' ]; do sleep 0.02; done\nexit 1\n");
    // Atomic, because the queue may read the time from another thread than the one that moves it.
    // The lambda shares ownership, so the clock lasts as long as the queue can ask for it.
    auto clock = std::make_shared<std::atomic<long long>>(1'800'000'000);

    ViewFixture f;
    const std::shared_ptr<PanoramaQueue> q = f.model.panorama().sharedQueue();
    q->binary = [bin = (tmp.path() / "bin/PanoVolo").string()] { return std::optional<std::string>(bin); };
    // Fixed readings for memory, swap and other renders, so that whether the render may start does
    // not depend on the machine running the test.
    q->probes.ramBytes = [] { return 64LL << 30; };
    q->probes.freeMemoryPct = [] { return 80; };
    q->probes.swapUsedGB = [] { return 0.0; };
    q->probes.externalRenders = [] { return 0; };
    q->now = [clock] { return PanoramaQueue::TimePoint(std::chrono::seconds(clock->load())); };
    f.model.panorama().view({set, "spherical"});
    ASSERT_EQ(q->requestExport(set, "spherical", {"dng"}, tmp.folder("exports")), 1);
    // The render starts on its own thread in real time, hence the wait. The list is checked for
    // being empty first, as `front()` on an empty one is undefined.
    ASSERT_TRUE(test::eventually([&] {
        const auto states = q->exportStates();
        return !states.empty() && states.front().phase == Phase::rendering;
    }));
    PanoramaProgress::Environment env;
    // Computes the state anew at each call, as a redraw would, so the two readings below can
    // differ without a change to the model in between.
    const auto status = [&] { return PanoramaProgress::state(f.model.panorama(), f.model.lanes(), env).status; };
    // The queue's clock stands still, so the real time spent waiting above does not count and the
    // reading is exactly 0:00.
    EXPECT_TRUE(status().ends_with(" · 0:00 elapsed")) << status();
    ASSERT_EQ(f.passBars().form, PassBars::Form::renderProgress);
    const std::optional<double> in = f.redrawIn(f.queue.now());
    ASSERT_TRUE(in);
    // Asks for an upper limit, not an exact value, as another moving part of the window may ask
    // for an earlier redraw.
    EXPECT_LE(*in, PanoramaProgress::redrawSec);

    // 125 s later the text must read 2:05. The fixture's own queue is not run in between, so a
    // value stored at the last callback would still say 0:00.
    clock->fetch_add(125);  // the render goes on; nothing calls back
    EXPECT_TRUE(status().ends_with(" · 2:05 elapsed")) << status();

    // Creating the file opens the gate; the temporary stream closes at the end of this statement.
    std::ofstream(gate).put('1');
    // Waits until the program is done, so the test does not remove its folder while the script
    // still runs in it.
    EXPECT_TRUE(test::eventually([&] { return q->exportStates().front().phase != Phase::rendering; }));
}

TEST(Indicators, LaneDotsPanoDotsAndClockBadge) {
    ViewFixture f;
    auto dots = Indicators::laneDots(f.model.lanes(), f.queue.now());
    // Four dots without any lane, each an empty ring with its position as its number.
    ASSERT_EQ(dots.dots.size(), 4u);
    EXPECT_TRUE(dots.dots[0].ring);
    EXPECT_EQ(dots.dots[2].help, "Lane 3: no card — no card");
    EXPECT_EQ(dots.accessibility, "Lanes: 1 no card, 2 no card, 3 no card, 4 no card");
    EXPECT_FALSE(dots.animating);

    // The lane's own number appears in the help text, "Lane 5", while the accessibility text
    // counts places and calls the same lane 1.
    f.lane("A", 2, [](LaneState& l) { l.number = 5; });
    f.lane("B", 1);
    // A finished lane gives its place back: its dot is the ring of an empty place, and even the
    // card's name is gone from the help.
    f.lane("C", 1, [](LaneState& l) { l.finished = true; });
    dots = Indicators::laneDots(f.model.lanes(), f.queue.now());
    EXPECT_EQ(dots.dots[0].help, "Lane 5: CARD_A — leading");
    EXPECT_TRUE(dots.dots[0].pulsing);
    EXPECT_TRUE(dots.animating);
    EXPECT_FALSE(dots.dots[0].ring);
    EXPECT_EQ(dots.dots[2].help, "Lane 3: no card — no card") << "a finished lane's dot";
    EXPECT_TRUE(dots.dots[2].ring);
    EXPECT_EQ(dots.accessibility, "Lanes: 1 leading, 2 waiting, 3 no card, 4 no card");

    // The pulse swings from green (phase 0) to amber (phase 1) every 1.6 s.
    const auto cycle = std::chrono::system_clock::time_point(std::chrono::seconds(978307200LL + 16000));
    EXPECT_NEAR(Indicators::pulsePhase(cycle), 0, 1e-9);
    EXPECT_NEAR(Indicators::pulsePhase(cycle + VirtualQueue::span(0.8)), 1, 1e-9);
    EXPECT_TRUE(near(Indicators::pulseColor(cycle), Theme::dot::green));
    EXPECT_TRUE(near(Indicators::pulseColor(cycle + VirtualQueue::span(0.8)), Theme::kodak));

    std::vector<PanoramaQueue::SetState> sets;
    // Thirty sets for a row of 24 dots, so the last six have to be counted in "+6". Set 1 is the
    // one rendering, the others wait in line.
    for (int i = 0; i < 30; ++i)
        sets.push_back({"SET_" + std::to_string(i), i == 1 ? PanoramaQueue::Phase::rendering : PanoramaQueue::Phase::queued,
                        "/p/SET_" + std::to_string(i)});
    f.model.panorama().seed(sets);
    const auto pano = Indicators::panoDots(f.model.panorama(), cycle);
    EXPECT_EQ(pano.dots.size(), 24u);
    EXPECT_EQ(pano.more, "+6");
    EXPECT_TRUE(pano.animating);
    EXPECT_EQ(pano.dots[0].fill, Theme::sky);

    EXPECT_FALSE(Indicators::clockBadge(f.model.status()).visible);
    // The badge is hidden until a level is known. An error of 0 counts as known, so it shows up
    // then, faint at 0.7 because nothing needs doing.
    f.model.status().clockLevel(0, "All 2 devices agree.");
    auto badge = Indicators::clockBadge(f.model.status());
    EXPECT_TRUE(badge.visible && badge.matches);
    EXPECT_EQ(badge.opacity, 0.7);
    EXPECT_TRUE(near(badge.color, Theme::hsb(0.33, 0.85, 0.95)));
    EXPECT_EQ(badge.help, "Camera clocks match this computer.\nAll 2 devices agree.");
    f.model.status().clockLevel(7200, "All 2 devices agree.");
    badge = Indicators::clockBadge(f.model.status());
    EXPECT_FALSE(badge.matches);
    EXPECT_EQ(badge.opacity, 1);
    EXPECT_EQ(badge.accessibility, "Camera clock is off");
    // As the error grows, the hue moves from green towards red, so the green part has to be
    // smaller than for matching clocks. The exact shade is left open.
    EXPECT_LT(badge.color.green, Theme::hsb(0.33, 0.85, 0.95).green);
}

TEST(StatusPanel, RowsColoursAndTheLensSuffix) {
    ViewFixture f;
    f.lane("A", 1, [&](LaneState& a) {
        a.hudLens = "14mm f/2.8";
        a.hudLensInferred = true;
        // Taken before the clock moves by 65 s, which is where the session row's 0:01:05 comes
        // from.
        a.hudSessionStart = f.queue.now();
    });
    f.model.status().identified("fpv", "");
    f.set("A", [](LaneState& a) { a.hudRouting = "single"; });
    f.model.pilot().resolve(std::string("P-7"));
    f.queue.advance(65);
    const auto rows = f.statusRows(f.queue.now());
    // Comparing the ids in order pins the whole set of rows, and it is what gives the indexes used
    // below their meaning.
    std::vector<std::string> ids;
    for (const auto& r : rows) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"sources", "method", "lane", "lens", "staging", "local", "health",
                                             "session", "pilot"}));
    EXPECT_EQ(rows[2].text, "FPV  single");
    // The mark that the lens was inferred is a field of its own beside the row's text, so the view
    // can show it in another way than the lens.
    EXPECT_EQ(rows[3].suffix, "inferred");
    EXPECT_EQ(rows[7].text, "0:01:05");
    EXPECT_EQ(StatusPanel::color(rows[8].color), Theme::hud::orange);
    EXPECT_EQ(StatusPanel::color(LocalCopy::HUDColor::gray), Theme::system::secondaryText);
}

TEST(DroneGlyph, PlacementPicturesAndBadge) {
    // The drawing is made for a square of 100 and scaled by the shorter side: 46 gives 0.46. In a
    // space of 200 by 100 the scale is 1, and the 100 left over in the width are split into an
    // offset of 50.
    EXPECT_EQ(DroneGlyph::place(46, 46), (DroneGlyph::Placement{0.46, 0, 0}));
    EXPECT_EQ(DroneGlyph::place(200, 100), (DroneGlyph::Placement{1, 50, 0})) << "wide: the height's scale, centred";
    for (const DroneFamily family : allDroneFamilies) EXPECT_FALSE(DroneGlyph::drawing(family).empty());
    // The two generations share a drawing but not a picture name, as the last of these checks
    // shows for the Avata.
    EXPECT_EQ(DroneGlyph::drawing(DroneFamily::avata), DroneGlyph::drawing(DroneFamily::avata2));
    EXPECT_EQ(DroneGlyph::drawing(DroneFamily::neo), DroneGlyph::drawing(DroneFamily::neo2));
    EXPECT_NE(DroneGlyph::pictureName(DroneFamily::avata), DroneGlyph::pictureName(DroneFamily::avata2));
    // The order is the order of preference: the folder of the app first, then the given one. The
    // paths are only put together, so neither file has to exist here.
    EXPECT_EQ(DroneGlyph::pictureCandidates(DroneFamily::air, "/app", std::string("/pics")),
              (std::vector<std::string>{"/app/animals/falcon.png", "/pics/falcon.png"}));
    // A family without a picture gives an empty list instead of a path that cannot be found.
    EXPECT_TRUE(DroneGlyph::pictureCandidates(DroneFamily::goggles, "/app", std::string("/pics")).empty());

    ViewFixture f;
    EXPECT_EQ(DroneGlyph::badge(f.model.lanes()), DroneGlyph::Badge{});
    // The name joins the family's label with the lane's model, "DJI Air series" and "DJI Air 3";
    // the card's name plays no part.
    f.lane("A", 1, [](LaneState& l) { l.droneModel = "DJI Air 3"; });
    auto b = DroneGlyph::badge(f.model.lanes());
    ASSERT_TRUE(b.lead);
    EXPECT_EQ(b.lead->name, "DJI Air series — DJI Air 3");
    EXPECT_TRUE(b.others.empty());
    // This lane has a shortcode and no model. That is enough to find the family, and the tooltip
    // then carries the family's label alone. Lane A came first and keeps the lead, so B is listed
    // among the others.
    f.lane("B", 1, [](LaneState& l) { l.droneShortcode = "neo"; });
    b = DroneGlyph::badge(f.model.lanes());
    ASSERT_EQ(b.others.size(), 1u);
    EXPECT_EQ(b.others[0].tooltip, "DJI Neo");
}

}  // namespace
}  // namespace ferrow
