// The lanes model alone: what each engine event asks of the status line, the
// events that belong to no lane, the grace countdown and the order in which
// the runs' questions are shown and timed out.

#include <gtest/gtest.h>

#include "app/base/VirtualQueue.hpp"
#include "app/models/LanesModel.hpp"
#include "platform/ActiveLanes.hpp"

namespace ferrow {
namespace {

using EE = EngineEvent;
using S = LanesModel::StatusChange;

// Feeds engine events to a LanesModel by hand, each with a card's key, then compares the returned
// status change or the lane's state. A CardStart creates the lane, so tests apply it before the
// events they are about. Time is a VirtualQueue that moves when a test advances it, which makes
// pruning, grace and question timeouts exact to the second. The queue, the lane numbers and the
// counter are declared ahead of the model, since it is built on the queue and its hook increments
// the counter; in that order they also outlive it.
struct LanesFixture {
    test::VirtualQueue queue;
    ActiveLanes numbers{[](double, std::function<void()>) {}};
    int relayouts = 0;
    LanesModel lanes{queue, {.layoutChanged = [this] { ++relayouts; }, .destinationLabel = [] { return "NAS"; }}};

    LanesFixture() { lanes.useNumbers(&numbers); }
    // The bounds-checked at() turns an index outside the list into an exception. The reference
    // points into the model's own list, so fetch it again after events that add or remove lanes.
    const LaneState& lane(const std::string& key) const { return lanes.all().at(lanes.indexOf(key)); }
};

TEST(LanesModel, EachEventTellsTheStatusLineWhatChanges) {
    struct Case {
        EngineEvent event;
        S::Variant change;
    };
    // In the first CloudDownload row 250 of 1000 gives the 25%, and the closing 30 gives "under 2
    // min left". In the second, 4 of 4 and 1000 of 1000 leave nothing to announce, so the line
    // stays as it is.
    const std::vector<Case> cases = {
        {EE::CardStart{"CARD_A", 1}, S::Replace{"Card detected — starting in 10s, press Snooze to cancel…"}},
        {EE::SourceKind{"Drone Storage"}, S::NameSource{"Drone Storage"}},
        {EE::Pass1Start{"/media/CARD_A/DCIM", "/s"}, S::ClearWaiting{}},
        {EE::Pass1Done{}, S::ClearWaiting{}},
        {EE::Pass2Done{true}, S::ClearWaiting{}},
        {EE::Pass2Skipped{}, S::ClearWaiting{}},
        {EE::Pass3Start{"/s/DCIM", "nas"}, S::ClearWaiting{}},
        {EE::Pass2Start{}, S::None{}},
        {EE::Pass3Done{true}, S::None{}},
        {EE::FilePct{5, "1 MB/s", "0:01"}, S::None{}},
        {EE::CloudDownload{1, 4, 0, 250, 1000, std::nullopt, 30},
         S::Replace{"Downloading cloud files to this computer — 25%  ·  under 2 min left"}},
        {EE::CloudDownload{4, 4, 0, 1000, 1000, std::nullopt, std::nullopt}, S::None{}},
        // The run-wide lines are the app's, never a lane's.
        {EE::Status{"Please stand by"}, S::None{}},
        {EE::Log{"[12:00:00] x", "info"}, S::None{}},
        {EE::Clock{true, "ok"}, S::None{}},
        {EE::Duplicates{1, 1, true}, S::None{}},
        {EE::StagingMoved{"/media/usb"}, S::None{}},
        {EE::CardRenamed{"Untitled", "TF64_AV2.3"}, S::RenameCard{"Untitled", "TF64_AV2.3"}},
    };
    for (const Case& c : cases) {
        LanesFixture f;
        // A fresh fixture per row keeps one event's effect out of the next. The CardStart row
        // skips this set-up because its own event must be the one that creates the lane.
        if (!c.event.is<EE::CardStart>()) (void)f.lanes.apply(EE::CardStart{"CARD_A", 1}, "CARD_A");
        EXPECT_EQ(f.lanes.apply(c.event, "CARD_A"), c.change) << c.event.name();
    }
}

TEST(LanesModel, RunWideEventsAndEventsOfACardWithoutALaneChangeNoLane) {
    LanesFixture f;
    (void)f.lanes.apply(EE::CardStart{"CARD_A", 1}, "CARD_A");
    // A copy, not a reference: comparing whole lanes later catches a change in a field no one
    // thought to name here.
    const std::vector<LaneState> before = f.lanes.all();
    // The events are wrapped in EngineEvent because a braced list in a range-for needs a single
    // element type.
    for (const EngineEvent& e : {EngineEvent(EE::Log{"[12:00:00] x", "info"}), EngineEvent(EE::Status{"x"}),
                                 EngineEvent(EE::Clock{false, "2 h off"}), EngineEvent(EE::Duplicates{2, 9, false}),
                                 EngineEvent(EE::ClockLevel{60, "1 min"}), EngineEvent(EE::StagingMoved{"/m"})})
        (void)f.lanes.apply(e, "CARD_A");
    EXPECT_EQ(f.lanes.all(), before);

    // A late event of a card whose lane went must not land on another lane.
    for (const EngineEvent& e : {EngineEvent(EE::Pass2Start{}), EngineEvent(EE::FilePct{90, "x", "y"}),
                                 EngineEvent(EE::CardRenamed{"GONE", "NEW"}), EngineEvent(EE::Inventory{CardInventory{}})})
        (void)f.lanes.apply(e, "GONE");
    EXPECT_EQ(f.lanes.all(), before);
    EXPECT_EQ(f.lanes.size(), 1u);
}

// The work on the copy runs while PASS 2 reads the card a second time: its
// routing, lens and status events land between PASS 2's progress and leave
// PASS 2's bar as PASS 2 left it.
TEST(LanesModel, TheWorkOnTheCopyUnderPass2LeavesPass2sBarItsOwn) {
    LanesFixture f;
    (void)f.lanes.apply(EE::CardStart{"CARD_A", 1}, "CARD_A");
    for (const EngineEvent& e :
         {EngineEvent(EE::Pass1Start{"/media/CARD_A/DCIM", "/s"}), EngineEvent(EE::Pass1Done{}),
          EngineEvent(EE::Pass2Start{}), EngineEvent(EE::Pass2Progress{0.4}),
          EngineEvent(EE::Status{"Please stand by — identifying the camera"}), EngineEvent(EE::Routing{2, false}),
          EngineEvent(EE::Lens{"DJI RC", false}), EngineEvent(EE::Clock{true, "ok"})})
        (void)f.lanes.apply(e, "CARD_A");
    const LaneState& lane = f.lane("CARD_A");
    EXPECT_EQ(lane.step, 2);
    EXPECT_FALSE(lane.p2Indeterminate);
    // The fraction compares exactly because 0.4 must be kept as it came; just the label turns it
    // into 40%.
    EXPECT_EQ(lane.p2Fraction, 0.4);
    EXPECT_EQ(lane.p2Label, "Comparing every file on this computer with the card…  40%");
    EXPECT_EQ(lane.hudRouting, "split x2");
    EXPECT_EQ(lane.hudLens, "DJI RC");

    (void)f.lanes.apply(EE::Pass2Done{true}, "CARD_A");
    // The end of PASS 2 replaces its own label and leaves the routing text from the copy's work
    // standing.
    EXPECT_EQ(f.lane("CARD_A").p2Label, "✓ 0 deltas — copy verified");
    EXPECT_EQ(f.lane("CARD_A").hudRouting, "split x2");
}

TEST(LanesModel, UploadTextsNameTheDestinationAsItIsAtTheEvent) {
    std::string label = "NAS";
    test::VirtualQueue queue;
    ActiveLanes numbers{[](double, std::function<void()>) {}};
    // Built without the fixture because its destination label is fixed. This hook reads the local
    // by reference, so changing the string between two events shows whether the model asks again
    // at each one.
    LanesModel lanes{queue, {.layoutChanged = {}, .destinationLabel = [&] { return label; }}};
    lanes.useNumbers(&numbers);
    (void)lanes.apply(EE::CardStart{"A", 1}, "A");
    (void)lanes.apply(EE::Pass3Start{"/s/A/DCIM/", "x"}, "A");
    // The source is cut to its last folder, "/s/A/DCIM/" to "DCIM/", and the destination comes
    // from the hook, not from the event's own "x".
    EXPECT_EQ(lanes.current().p3Src, "Uploading: DCIM/  →  NAS");
    label = "S3 · footage";
    (void)lanes.apply(EE::Pass3Done{true}, "A");
    EXPECT_EQ(lanes.current().p3Info, "✓ Upload complete — checksum verified on S3 · footage");
}

TEST(LanesModel, FinishedLanesArePrunedLaterAndOnlyAChangedLayoutIsReported) {
    LanesFixture f;
    (void)f.lanes.apply(EE::CardStart{"A", 1}, "A");
    (void)f.lanes.apply(EE::CardStart{"B", 1}, "B");
    f.lanes.finish("A");
    // Finishing a lane marks it -1 in the signature at once, while both lanes are still listed.
    EXPECT_EQ(f.lanes.layoutSignature(), (std::vector<int>{-1, 1}));
    EXPECT_EQ(f.lanes.current().key, "B") << "the lead lane is the first unfinished";
    // One second short of the delay nothing may go; the next second removes A and reports the new
    // layout once.
    f.queue.advance(LanesModel::pruneDelaySec - 1);
    EXPECT_EQ(f.lanes.size(), 2u);
    f.queue.advance(1);
    EXPECT_EQ(f.lanes.size(), 1u);
    EXPECT_EQ(f.relayouts, 1);
    f.lanes.pruneFinished();
    EXPECT_EQ(f.relayouts, 1) << "nothing pruned, nothing laid out";
}

TEST(LanesModel, GraceCountdownRunsFromNow) {
    LanesFixture f;
    EXPECT_FALSE(f.lanes.graceDeadline());
    f.lanes.startGrace(10);
    ASSERT_TRUE(f.lanes.graceDeadline());
    EXPECT_EQ(*f.lanes.graceDeadline(), f.queue.now() + test::VirtualQueue::span(10));
    EXPECT_EQ(f.lanes.graceTotal(), 10);
    f.lanes.endGrace();
    EXPECT_FALSE(f.lanes.graceDeadline());
}

// Two cards in their grace at once: the countdown shown is the one that
// ends first, and a card's end of grace leaves the other's on screen.
TEST(LanesModel, EachCardsGraceCountdownEndsOnItsOwn) {
    for (const bool firstEndsFirst : {true, false}) {
        LanesFixture f;
        const auto first = f.lanes.startGrace(10);
        f.queue.advance(4);
        const auto second = f.lanes.startGrace(10);
        ASSERT_TRUE(f.lanes.graceDeadline());
        // The first grace ends at second 10, the second at 4 + 10 = 14. At second 4 the earlier
        // one is 6 seconds away.
        EXPECT_EQ(*f.lanes.graceDeadline(), f.queue.now() + test::VirtualQueue::span(6));
        f.lanes.endGrace(firstEndsFirst ? first : second);
        ASSERT_TRUE(f.lanes.graceDeadline()) << firstEndsFirst;
        // Ending the first leaves 14 - 4 = 10 seconds, ending the second leaves 10 - 4 = 6. The
        // value startGrace returned picks which countdown goes, so callers must keep it.
        EXPECT_EQ(*f.lanes.graceDeadline(), f.queue.now() + test::VirtualQueue::span(firstEndsFirst ? 10 : 6));
        EXPECT_EQ(f.lanes.graceTotal(), 10);
        f.lanes.endGrace(firstEndsFirst ? second : first);
        EXPECT_FALSE(f.lanes.graceDeadline());
    }
}

TEST(LanesModel, QuestionsAreShownOneAtATimeAndTimeOutUnanswered) {
    struct Case {
        bool answerOnCountdown;
        std::optional<double> countdown;
        double wait;            // seconds after the first was asked
        bool firstDone;         // the first question has ended by then
        bool secondShown;
    };
    // Both questions bring 60 seconds of their own. A countdown of 2 set on the model replaces
    // that, so the third row ends after 2. With answering on the countdown switched off, the model
    // does not end the question even after 600.
    const Case cases[] = {
        {true, std::nullopt, 59, false, false},
        {true, std::nullopt, 60, true, false},  // ended, but still listed until dismissed
        {true, 2, 2, true, false},
        {false, std::nullopt, 600, false, false},  // the dialog's own countdown ends it
    };
    for (const Case& c : cases) {
        LanesFixture f;
        f.lanes.setAnswerOnCountdown(c.answerOnCountdown);
        f.lanes.setCountdownSeconds(c.countdown);
        // The requests read the same virtual clock the model's timers run on; a real clock would
        // not move with advance().
        const auto clock = [&] { return f.queue.now(); };
        auto first = std::make_shared<DialogRequest>(question::Mission{}, 60, clock);
        auto second = std::make_shared<DialogRequest>(question::Mission{}, 60, clock);
        f.lanes.ask(first);
        f.lanes.ask(second);
        EXPECT_TRUE(first->shownAt());
        f.queue.advance(c.wait);
        EXPECT_EQ(first->isDone(), c.firstDone) << c.wait;
        EXPECT_EQ(second->shownAt().has_value(), c.secondShown) << c.wait;
        // A question that has ended keeps its place at the front, which is why the second one is
        // still waiting.
        ASSERT_EQ(f.lanes.questions().size(), 2u);
        EXPECT_EQ(f.lanes.questions().front(), first);
    }

    LanesFixture f;
    const auto clock = [&] { return f.queue.now(); };
    auto first = std::make_shared<DialogRequest>(question::Mission{}, 60, clock);
    // Asked at second 0 but shown at second 10, when the first is dismissed, so its 30 seconds end
    // at second 40. Counting from the asking would end it at 30.
    auto second = std::make_shared<DialogRequest>(question::Mission{}, 30, clock);
    f.lanes.ask(first);
    f.lanes.ask(second);
    f.queue.advance(10);
    f.lanes.dismiss(first);
    ASSERT_EQ(f.lanes.questions().size(), 1u);
    EXPECT_TRUE(second->shownAt()) << "the next question is shown when the first goes";
    f.queue.advance(29);
    EXPECT_FALSE(second->isDone()) << "its own time runs from when it was shown";
    f.queue.advance(1);
    EXPECT_TRUE(second->isDone());
}

TEST(LanesModel, AQuestionOfOneOfSeveralLanesNamesItsLane) {
    LanesFixture f;
    auto request = std::make_shared<DialogRequest>(question::Mission{}, 60, [&] { return f.queue.now(); });
    request->laneKey = "B";
    (void)f.lanes.apply(EE::CardStart{"A", 1}, "A");
    (void)f.lanes.apply(EE::CardStart{"B", 1}, "B");
    const auto attention = f.lanes.attention(*request);
    ASSERT_TRUE(attention);
    // Read from the lane instead of written out, so the test does not depend on which number the
    // lane was given.
    const int number = f.lane("B").number;
    EXPECT_EQ(attention->first, "Lane " + std::to_string(number) + ", B, needs your attention.");
    EXPECT_EQ(attention->second, "dialog" + std::to_string(number));

    request->laneKey = "C";
    EXPECT_FALSE(f.lanes.attention(*request)) << "no lane with that key";
    // B's lane is still there, yet the answer is empty: the name is given just while several lanes
    // need telling apart.
    f.lanes.remove("A");
    request->laneKey = "B";
    EXPECT_FALSE(f.lanes.attention(*request)) << "one lane: nothing to tell apart";
}

}  // namespace
}  // namespace ferrow
