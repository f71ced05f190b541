// The status model alone: when the status line's time restarts, how the
// running cards are counted, the snooze label, and what a new
// card clears of the last card's status-panel lines.

#include <gtest/gtest.h>

#include "app/base/VirtualQueue.hpp"
#include "app/models/StatusModel.hpp"

namespace ferrow {
namespace {

// Feeds the status model events by direct calls and reads its state back at once, on a virtual
// queue whose clock moves only when a test advances it, so times compare exactly. The tests cover
// the status text and its start time, the running cards, the snooze label, the findings that a new
// card clears, and the notices sent to a listener. Each test or table row starts from a new model,
// so no state passes between them.
TEST(StatusModel, OnlyAChangeOfWordsRestartsTheStatusTime) {
    struct Case {
        const char* from;
        const char* to;
        bool restarts;
    };
    // Texts are compared with their numbers left out, whatever their length: 9 and 10 count as the
    // same, so a progress count does not restart the time. A changed word does, and so does a
    // single added full stop.
    const Case cases[] = {
        {"Pass 1: 12% copied", "Pass 1: 13% copied", false},
        {"Pass 1: 13% copied", "Pass 2: 13% copied", false},  // digits alone
        {"Pass 1: 13% copied", "Pass 2: 13% verified", true},
        {"Copying — 9 left", "Copying — 10 left", false},
        {"Copying — 9 left", "Copying — 9 left.", true},
        {"Watching for cards…", "", true},
    };
    for (const Case& c : cases) {
        test::VirtualQueue queue;
        StatusModel status(queue);
        status.setText(c.from);
        const auto since = status.since();
        // Without this step a restarted time would equal the old one and the two outcomes could
        // not be told apart.
        queue.advance(5);
        status.setText(c.to);
        EXPECT_EQ(status.text(), c.to);
        EXPECT_EQ(status.since(), c.restarts ? since + std::chrono::seconds(5) : since) << c.from << " → " << c.to;
    }
}

TEST(StatusModel, OnlyAStandByLineIsClearedAsWaiting) {
    // The countdown and the watching line also describe a wait, yet they must survive; only the
    // "Please stand by" text is taken away.
    for (const auto& [line, cleared] : {std::pair{"Please stand by — hashing 3 files", true},
                                        std::pair{"Card detected — starting in 10s", false},
                                        std::pair{"Watching for cards…", false}}) {
        test::VirtualQueue queue;
        StatusModel status(queue);
        status.setText(line);
        status.clearWaiting();
        EXPECT_EQ(status.text(), cleared ? "" : line) << line;
    }
}

TEST(StatusModel, RunsAreCountedPerCardAndNeverBelowNone) {
    struct Step {
        bool start;  // else the run finished
        const char* card;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int runs;
        std::vector<std::string> active;
    };
    // The count and the list of names are kept apart. Ending the unknown "Z" lowers the count from
    // 1 to 0 while "A" stays listed. The count stops at 0: start, end, end, start gives 1, 0, 0,
    // 1, where a count allowed to reach -1 would end at 0 with "B" still running. Ending a name
    // listed twice removes one entry.
    const Case cases[] = {
        {"two run, one ends", {{true, "A"}, {true, "B"}, {false, "A"}}, 1, {"B"}},
        {"an end without a start", {{false, "A"}}, 0, {}},
        {"an end too many", {{true, "A"}, {false, "A"}, {false, "A"}, {true, "B"}}, 1, {"B"}},
        {"the same name twice keeps one", {{true, "A"}, {true, "A"}, {false, "A"}}, 1, {"A"}},
        {"an unknown card ends", {{true, "A"}, {false, "Z"}}, 0, {"A"}},
    };
    for (const Case& c : cases) {
        test::VirtualQueue queue;
        StatusModel status(queue);
        for (const Step& s : c.steps) {
            if (s.start) status.runStarted(s.card);
            else status.runFinished(s.card);
        }
        EXPECT_EQ(status.activeRuns(), c.runs) << c.name;
        EXPECT_EQ(status.activeCards(), c.active) << c.name;
    }
}

TEST(StatusModel, TheSnoozeLabelGoesWithTheSnooze) {
    test::VirtualQueue queue;
    StatusModel status(queue);
    status.setSnoozed(true);
    status.setSnoozeLabel("Snoozed — 1:00 remaining");
    status.setSnoozed(true);
    EXPECT_EQ(status.snoozeLabel(), "Snoozed — 1:00 remaining") << "a snooze that goes on keeps its label";
    // Setting no label reads back as an empty string, so readers need no separate case for it.
    status.setSnoozeLabel(std::nullopt);
    EXPECT_EQ(status.snoozeLabel(), "");
    status.setSnoozeLabel("Snoozed — 0:59 remaining");
    status.setSnoozed(false);
    EXPECT_FALSE(status.snoozed());
    EXPECT_EQ(status.snoozeLabel(), "") << "an ended snooze shows no time left";
}

TEST(StatusModel, ANewCardClearsOnlyTheLastCardsFindings) {
    test::VirtualQueue queue;
    StatusModel status(queue);
    // Every finding is filled first, since the checks after cardStarted would also pass on a model
    // that never held any. The 7200 seconds are the 2 hours named in the text.
    status.identified("fpv", "S3 · footage  /FPV/P-1/…");
    status.duplicatesFound(2, 1ULL << 30, false);
    status.clockChecked({"camera +2 s", true});
    status.clockLevel(7200, "DJI Air 3 is 2 h ahead.");
    status.probed(HUD::NASProbe{1.0, true, 4.0, "nas.local", 8333, true});
    status.cardStarted();
    EXPECT_FALSE(status.hudDuplicates());
    EXPECT_FALSE(status.hudClock());
    EXPECT_FALSE(status.clockErrorSeconds());
    EXPECT_EQ(status.clockSummary(), "");
    // What belongs to the machine and the destination stays.
    EXPECT_EQ(status.hudRole(), "FPV");
    EXPECT_EQ(status.destination(), "S3 · footage  /FPV/P-1/…");
    EXPECT_TRUE(status.hudProbe());
}

// The reachability probe answers every few seconds; with nothing to
// probe, and with nothing new, the window is not told of a change.
TEST(StatusModel, AProbeThatChangesNothingRaisesNoChange) {
    test::VirtualQueue queue;
    StatusModel status(queue);
    int notices = 0;
    const auto listening = status.changes().listen([&] { ++notices; });
    // A new model holds no probe, so being told of none twice leaves it as it was.
    status.probed(std::nullopt);
    status.probed(std::nullopt);
    EXPECT_EQ(notices, 0) << "no destination to probe: nothing changed";
    const HUD::NASProbe reached{1.0, true, 4.0, "nas.local", 8333, true};
    status.probed(reached);
    EXPECT_EQ(notices, 1);
    // The same values again: probes are compared by content, so an equal one sends no notice.
    status.probed(reached);
    EXPECT_EQ(notices, 1);
    status.probed(HUD::NASProbe{11.0, true, 5.0, "nas.local", 8333, true});
    EXPECT_EQ(notices, 2) << "a new probe is news: its age and latency are shown";
    // Losing a probe that was there is a change, unlike the two calls at the start, so the count
    // goes from 2 to 3.
    status.probed(std::nullopt);
    EXPECT_EQ(notices, 3);
}

}  // namespace
}  // namespace ferrow
