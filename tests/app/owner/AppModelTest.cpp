// The app model without a display: admission events, run outcomes, snooze,
// the engine's events and the delays, on a virtual-time main queue.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/owner/AppModel.hpp"
#include "app/models/CardHealthModel.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/StorageModel.hpp"
#include "app/models/WindowModel.hpp"
#include "cards/health/CardHealthDB.hpp"
#include "platform/ActiveLanes.hpp"
#include "support/Eventually.hpp"
#include "foundation/Clock.hpp"
#include "foundation/JSONFileStore.hpp"
#include "support/TempFolder.hpp"
#include "foundation/ProcessRunner.hpp"
#include "app/base/VirtualQueue.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using E = AppController::Event;
using O = RunOutcome;

// A model whose window and voice calls are recorded.
struct Fixture {
    // Members are built in this order and destroyed in reverse. The queue, the call list, the
    // folder names and the lane numbers must stay above the model, because the model is handed the
    // queue and its hooks write to `calls` and read `folderCards`.
    test::VirtualQueue queue;
    std::vector<std::string> calls;  // "show", "hide", "layout", "speak:<key>:<text>", "staging", "release"
    std::vector<std::string> folderCards;
    // Lane numbers of this model alone: the process's table keeps the
    // numbers of earlier tests' lanes for a while.
    ActiveLanes numbers;
    // Kept as the last member so that it is destroyed first. A hook that fires during the model's
    // destruction then still finds `calls` and `folderCards` alive.
    AppModel model;

    // `hooks()` runs here before `model` exists, so it may capture `this` but must not touch the
    // model. The lane numbers are swapped in before a card starts, so the first lane of a fixture
    // gets number 1 whatever ran before.
    explicit Fixture(bool sandboxed = false) : model(queue, sandboxed, hooks()) { model.lanes().useNumbers(&numbers); }

    // The lambdas hold `this`, so a fixture has to stay at its address for as long as its model
    // lives.
    AppModel::Hooks hooks() {
        AppModel::Hooks h;
        h.showWindow = [this] { calls.push_back("show"); };
        h.hideWindow = [this] { calls.push_back("hide"); };
        h.applyLayout = [this] { calls.push_back("layout"); };
        // Urgent speech is recorded in a form of its own: a plain call with key "queue" begins
        // "speak:queue:", an urgent one "speak:queue:urgent:". A test that expects the plain form
        // therefore fails if the call turns urgent.
        h.speak = [this](const std::string& text, bool urgent, const std::string& key) {
            calls.push_back("speak:" + key + (urgent ? ":urgent:" : ":") + text);
        };
        h.refreshStagingMenu = [this] { calls.push_back("staging"); };
        h.releaseIfIdle = [this] { calls.push_back("release"); };
        // The list is read when the model asks, not when the fixture is built, so a test may add
        // names after construction.
        h.isFolderCard = [this](const std::string& card) {
            return std::find(folderCards.begin(), folderCards.end(), card) != folderCards.end();
        };
        // A fixed label, which the expected upload and destination texts further down repeat word
        // for word.
        h.destinationLabel = [] { return "S3 · footage"; };
        return h;
    }
    // A card that started: its lane exists and the run counts.
    void started(const std::string& card) {
        // Two separate steps: CardStart creates the lane, and RunStarted adds the card to the
        // counters and to the running cards. The lane comes first, as RunFinished is later checked
        // against both.
        model.handle(EngineEvent(EngineEvent::CardStart{card, 1}), card);
        model.handle(E(E::RunStarted{card}));
    }
    // Compares the whole recorded string and tells only whether it occurred, not when or how
    // often. Tests that ask about a later step clear `calls` first.
    bool called(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }
};

// Queued sets the waiting text and speaks it. Dequeued replaces that text only when its flag is
// true; with false the card leaves the line and the old text stays. The last part repeats the
// queueing in sandboxed mode, where nothing may be spoken.
TEST(AppModelAdmission, QueueingSpeakingAndCounters) {
    Fixture f;
    f.model.handle(E(E::Queued{"DJI_001", 2}));
    EXPECT_EQ(f.model.status().text(), "DJI_001: all 4 lanes are busy — waiting (number 2 in line)");
    EXPECT_TRUE(f.called("speak:queue:Card DJI_001 is waiting. All 4 lanes are busy."));

    f.model.handle(E(E::Dequeued{"DJI_001", false}));
    EXPECT_EQ(f.model.status().text(), "DJI_001: all 4 lanes are busy — waiting (number 2 in line)");
    f.model.handle(E(E::Queued{"DJI_001", 1}));
    f.model.handle(E(E::Dequeued{"DJI_001", true}));
    EXPECT_EQ(f.model.status().text(), "DJI_001: a lane is free — starting");

    // Counters never fall below 0, even for a finish without its start.
    f.model.handle(E(E::RunFinished{"X", O::Success{}, {}}));
    f.model.handle(E(E::RunFinished{"Y", O::Success{}, {}}));
    EXPECT_EQ(f.model.status().activeRuns(), 0);
    EXPECT_EQ(f.model.offloadsBusy(), 0);
    // Starting two cards after the two stray finishes shows that the counters were really held at
    // 0. A counter that had gone to -2 unseen would now read 0, not 2.
    f.started("A");
    f.started("B");
    EXPECT_EQ(f.model.status().activeRuns(), 2);
    EXPECT_EQ(f.model.offloadsBusy(), 2);
    EXPECT_EQ(f.model.status().activeCards(), (std::vector<std::string>{"A", "B"}));

    Fixture sandboxed(true);
    sandboxed.model.handle(E(E::Queued{"DJI_001", 2}));
    // Counts by prefix, since `called` would need the exact text. `rfind` with position 0 can
    // match only at the start of the string, so this is a starts-with test.
    EXPECT_EQ(std::count_if(sandboxed.calls.begin(), sandboxed.calls.end(),
                            [](const std::string& c) { return c.rfind("speak:", 0) == 0; }),
              0);
}

// Each row ends the run of CARD with one outcome and checks four things: the status text, whether
// the lane survives, when the window hides or shows, and whether a permission question is pending.
// `others` matters because cards still running change the text and stop the window from hiding.
TEST(AppModelAdmission, RunOutcomesSetTheStatusAndKeepOrRemoveTheLane) {
    struct Case {
        const char* what;
        RunOutcome outcome;
        int others;  // runs still going
        bool folderCard;
        std::string status;
        bool laneKept;
        // "now" hides while the outcome is handled and "later" once the hide delay is over.
        // "shown" brings the window up and "none" leaves it alone, and for both no hide may follow
        // within the time checked.
        const char* window;  // "later", "now", "shown", "none"
    };
    // NoMedia appears twice to show what other runs change: alone it hides the window later, with
    // one other run not at all. The NoDCIM rows check the plural, "1 card" against "3 cards".
    // AlreadyUploaded and EjectedWithoutCopy leave no message behind and go back to the watching
    // text.
    const std::vector<Case> cases = {
        {"ejected", O::Success{true, false}, 0, false, "✓ CARD — ejected, safe to remove", true, "later"},
        {"mounted", O::Success{false, true}, 0, false, "✓ CARD complete — remove card manually", true, "later"},
        {"folder", O::Success{false, false}, 0, true, "✓ CARD — uploaded and verified, folder cleared", true, "later"},
        {"unreachable", O::CannotReachServer{"no route"}, 0, false, "✗ CARD FAILED — do NOT format card", true, "later"},
        {"failed", O::Failed{3}, 0, false, "✗ CARD FAILED — do NOT format card", true, "later"},
        // Uploaded and verified, yet files stayed on the card: kept, not failed.
        {"files kept", O::FilesKept{2, true}, 0, false,
         "⚠ CARD — uploaded and verified, but 2 files were kept on the card — do NOT format the card", true, "later"},
        {"one file kept in a folder", O::FilesKept{1, false}, 0, true,
         "⚠ CARD — uploaded and verified, but 1 file was kept in the folder — do NOT format it", true, "later"},
        {"icloud", O::CloudDownloadFailed{"offline"}, 0, false, "✗ CARD — offline", true, "later"},
        {"permission", O::PermissionDenied{"x"}, 0, false, "Ferrow can't read CARD — permission needed", true, "shown"},
        {"no media", O::NoMedia{}, 0, false,
         "CARD has no photos or videos in its DCIM folder — nothing was copied or changed.", false, "later"},
        {"no media, others", O::NoMedia{}, 1, false,
         "CARD has no photos or videos in its DCIM folder — nothing was copied or changed.", false, "none"},
        {"no DCIM, one other", O::NoDCIM{}, 1, false, "CARD: nothing to copy  ·  1 card still working", false, "none"},
        {"no DCIM, three others", O::NoDCIM{}, 3, false, "CARD: nothing to copy  ·  3 cards still working", false, "none"},
        {"grace, other", O::CancelledDuringGrace{}, 1, false, "CARD: cancelled — not processed  ·  1 card still working",
         false, "none"},
        {"grace, last", O::CancelledDuringGrace{}, 0, false, "Transfer cancelled — card was not processed.", false, "now"},
        {"slow link", O::CancelledSlowLink{}, 0, false,
         "CARD ejected — unplug the drone and use a card reader for a faster offload.", false, "now"},
        {"already", O::AlreadyUploaded{false}, 0, false, "Watching for cards…", false, "now"},
        {"ejected without copy", O::EjectedWithoutCopy{}, 0, false, "Watching for cards…", false, "now"},
    };
    for (const Case& c : cases) {
        // A new fixture for each row, since a lane, a status or an armed hide timer from the row
        // before would change the result.
        Fixture f;
        if (c.folderCard) f.folderCards.push_back("CARD");
        f.started("CARD");
        for (int i = 0; i < c.others; ++i) f.started("OTHER" + std::to_string(i));
        // The start of a card shows the window itself, so without this the "show" check below
        // would pass or fail on that earlier call.
        f.calls.clear();
        f.model.handle(E(E::RunFinished{"CARD", c.outcome, {}}));
        EXPECT_EQ(f.model.status().text(), c.status) << c.what;
        // `indexOf` is negative for a card without a lane. The check comes before time moves on,
        // because a kept lane is removed later by its own delay.
        EXPECT_EQ(f.model.lanes().indexOf("CARD") >= 0, c.laneKept) << c.what;
        const std::string window = c.window;
        EXPECT_EQ(f.called("hide"), window == "now") << c.what;
        // Stops 0.1 s short of the delay, then steps 0.2 s to land 0.1 s past it. With the delay
        // of 10 s that is 9.9 s and 10.1 s, so a hide that comes too early or too late is caught.
        f.queue.advance(WindowModel::hideDelaySec - 0.1);
        EXPECT_EQ(f.called("hide"), window == "now") << c.what;
        f.queue.advance(0.2);
        EXPECT_EQ(f.called("hide"), window == "now" || window == "later") << c.what;
        EXPECT_EQ(f.called("show"), window == "shown") << c.what;
        EXPECT_EQ(f.model.status().cardPermissionCard(), window == "shown" ? "CARD" : "") << c.what;
    }
}
// A card its run renamed is told by its new name when the run ends, and
// leaves the cards running: an idle window lists none.
TEST(AppModelAdmission, ARenamedCardsEndIsToldByItsNewNameAndItLeavesTheRunningCards) {
    struct Case {
        RunOutcome outcome;
        std::string status;
    };
    const std::vector<Case> cases = {
        {O::Success{true, false}, "✓ TF.2 — ejected, safe to remove"},
        {O::Failed{1}, "✗ TF.2 FAILED — do NOT format card"},
        {O::FilesKept{3, true},
         "⚠ TF.2 — uploaded and verified, but 3 files were kept on the card — do NOT format the card"},
    };
    // One fixture serves all the cases on purpose: a running card or a count left over from one
    // run would show up in the next.
    Fixture f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        f.started("UNTITLED");
        // Both renames arrive under the card's first name, even the second one, whose old name is
        // already TF.1. The engine's key for a run stays UNTITLED to the end, and RunFinished
        // below uses it too; only the displayed name follows the chain to TF.2.
        f.model.handle(EngineEvent(EngineEvent::CardRenamed{"UNTITLED", "TF.1"}), "UNTITLED");
        f.model.handle(EngineEvent(EngineEvent::CardRenamed{"TF.1", "TF.2"}), "UNTITLED");
        EXPECT_EQ(f.model.status().activeCards(), (std::vector<std::string>{"TF.2"}));
        f.model.handle(E(E::RunFinished{"UNTITLED", c.outcome, {}}));
        EXPECT_EQ(f.model.status().text(), c.status);
        EXPECT_TRUE(f.model.status().activeCards().empty());
        EXPECT_EQ(f.model.status().activeRuns(), 0);
    }
    // The next card of that name is its own: it is not renamed by the last one.
    f.started("UNTITLED");
    f.model.handle(E(E::RunFinished{"UNTITLED", O::Failed{1}, {}}));
    EXPECT_EQ(f.model.status().text(), "✗ UNTITLED FAILED — do NOT format card");
}

// "Ask Again" looks at the card where it really is, not at a folder of its
// name below the volumes root, and the card is checked again from there: a
// folder card under its card name.
TEST(AppModelAdmission, AskingAgainReadsTheCardWhereItIsAndChecksItAgainThere) {
    // The same folder is asked about twice, once as a mounted card and once as a folder card. The
    // two differ in the name that goes with the new check.
    for (const bool folderCard : {false, true}) {
        SCOPED_TRACE(folderCard ? "a folder card" : "a card mounted elsewhere");
        test::TempFolder t;
        const fs::path where = t.folder("elsewhere/CARD");
        t.file("elsewhere/CARD/DCIM/100MEDIA/DJI_0001.MP4", "clip");
        Fixture f;
        if (folderCard) f.folderCards.push_back("CARD");
        // The callback below may be called from another thread than the one that polls `checked`,
        // so both sides take this lock.
        std::mutex lock;
        std::vector<std::pair<std::string, std::optional<std::string>>> checked;
        // Stands in for the real start of a run: it notes which path and name it was asked for and
        // returns a null run, so nothing is copied. The second callback accepts every path as a
        // card, and the clock is the virtual queue's.
        auto controller = std::make_shared<AppController>(
            JSONFileStore::preferences(t.path()),
            [&](const std::string& volume, std::shared_ptr<GraceGate>, const std::optional<std::string>& name) {
                std::lock_guard<std::mutex> guard(lock);
                checked.emplace_back(volume, name);
                return std::shared_ptr<CardRun>();
            },
            [](const std::string&) { return std::pair<bool, std::string>{true, ""}; },
            [&f] { return f.queue.now(); });
        f.model.useController(controller);
        f.started("CARD");
        // The third value of RunFinished is where the card really is. It becomes
        // `cardPermissionPath`, the place the question below reads.
        f.model.handle(E(E::RunFinished{"CARD", O::PermissionDenied{"x"}, where.string()}));
        ASSERT_EQ(f.model.status().cardPermissionPath(), where.string());

        // An optional, so that "not answered yet" differs from "answered no". The answer comes
        // through the main queue, which `runUntil` keeps turning until it is there.
        std::optional<bool> readable;
        f.model.sheets().askCardPermissionAgain("CARD", [&](bool r) { readable = r; });
        ASSERT_TRUE(f.queue.runUntil([&] { return readable.has_value(); }));
        EXPECT_TRUE(*readable) << "the card's own folder can be read";
        // The new check follows the answer on its own time, so it is polled for instead of
        // expected at once.
        EXPECT_TRUE(test::eventually([&] {
            std::lock_guard<std::mutex> guard(lock);
            return !checked.empty();
        }));
        {
            // The block gives the lock back before the controller is let go. A mounted card is
            // checked by its path alone, while a folder card also carries its name, so that the
            // new run keeps the name CARD.
            std::lock_guard<std::mutex> guard(lock);
            ASSERT_EQ(checked.size(), 1u);
            EXPECT_EQ(checked[0].first, where.string());
            EXPECT_EQ(checked[0].second, folderCard ? std::optional<std::string>("CARD") : std::nullopt);
        }
        // The fixture was declared before `lock` and `checked` and so outlives them. Without this
        // step the model could keep the controller, and the references its callback holds, beyond
        // the life of both.
        f.model.useController(nullptr);
    }
}

// "Ask Again" grants nothing while a folder inside the card is still shut:
// the card is read as the offload will read it. The question is asked as an
// unprivileged user (for root no folder is shut): this program runs its
// part below as nobody, through setpriv.
TEST(AppModelAdmission, AskingAgainReadsTheWholeCardAsTheOffloadWill) {
    // Root is needed twice: to change the owner of the home folder and to let setpriv switch to
    // another user.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a part as nobody";
    test::TempFolder t;
    // Temporary folders are commonly created for their owner alone. The other user has to be able
    // to pass through this one to reach the card and its home.
    ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
    const std::filesystem::path card = t.folder("media/CARD");
    t.file("media/CARD/DCIM/100MEDIA/DJI_0001.MP4", "clip");
    t.file("media/CARD/DCIM/101MEDIA/DJI_0002.MP4", "clip");
    // Only the second media folder is shut. The card's top, DCIM and 100MEDIA stay as they were
    // created, so a check that stops at the first readable folder would wrongly answer yes.
    ASSERT_EQ(::chmod((card / "DCIM/101MEDIA").c_str(), 0700), 0);
    const std::filesystem::path home = t.folder("home");
    // The other user gets a home of its own that it can write to, in place of root's.
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    std::error_code ec;
    // The link leads to the running test program, so the child is the same build as its parent.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    ASSERT_FALSE(ec) << ec.message();
    ProcessOptions options;
    // Starts from the current environment and changes two entries, so everything else the program
    // needs is still set. The second entry tells the child which card to ask about.
    auto env = ProcessRunner::currentEnvironment();
    env["HOME"] = home.string();
    env["FERROW_TEST_SHUT_CARD"] = card.string();
    options.environment = env;
    // The part for the other user carries the DISABLED_ prefix so that a normal run leaves it out.
    // It therefore needs the flag that also runs disabled tests, together with a filter that picks
    // it alone.
    const ProcessResult r = ProcessRunner::run(
        "/usr/bin/setpriv",
        {"--reuid=65534", "--regid=65534", "--clear-groups", self.string(), "--gtest_also_run_disabled_tests",
         "--gtest_filter=AppModelAdmission.DISABLED_AskAgainAsNobody"},
        120, options);
    EXPECT_EQ(r.status, 0) << r.stdoutText << r.stderrText;
    // A zero status is not enough: GoogleTest also exits with 0 when the filter matches nothing or
    // the test is skipped. The summary line proves that one test ran and passed. Renaming the part
    // below without changing the filter fails here.
    EXPECT_NE(r.stdoutText.find("[  PASSED  ] 1 test"), std::string::npos) << r.stdoutText;
}

// The part above that runs as nobody, on the card it names.
TEST(AppModelAdmission, DISABLED_AskAgainAsNobody) {
    // Set by the parent test. Started in any other way, the part stops at the next line instead of
    // asking about a card that is not there.
    const char* shut = std::getenv("FERROW_TEST_SHUT_CARD");
    ASSERT_NE(shut, nullptr);
    Fixture f;
    f.started("CARD");
    f.model.handle(E(E::RunFinished{"CARD", O::PermissionDenied{"x"}, shut}));
    std::optional<bool> readable;
    f.model.sheets().askCardPermissionAgain("CARD", [&](bool r) { readable = r; });
    ASSERT_TRUE(f.queue.runUntil([&] { return readable.has_value(); }));
    // No, although 100MEDIA can be read: one shut folder is enough to refuse the whole card.
    EXPECT_FALSE(*readable);
    std::vector<std::string> texts;
    for (const auto& line : f.model.log().lines()) texts.push_back(line.text);
    for (const std::string& text : texts) EXPECT_EQ(text.find("Permission granted"), std::string::npos) << text;
    // Has to stop the test here, as `back()` on an empty vector is undefined.
    ASSERT_FALSE(texts.empty());
    // The message names the folder that is shut, relative to the card. `ends_with` leaves open
    // what the log puts in front of the text.
    EXPECT_TRUE(texts.back().ends_with("The system still blocks CARD — DCIM/101MEDIA/ cannot be read.")) << texts.back();
}

// A folder run that answers "ejected" (nothing was) is still told as a
// folder when only its lane knows it is one.
TEST(AppModelAdmission, AFolderCardIsNeverReportedEjected) {
    // `folderCards` stays empty, so the hook denies that CARD is a folder and the SourceKind event
    // is the one hint left. Without it, Success with true as its first value would read "ejected,
    // safe to remove".
    Fixture f;
    f.started("CARD");
    f.model.handle(EngineEvent(EngineEvent::SourceKind{"Folder"}), "CARD");
    f.model.handle(E(E::RunFinished{"CARD", O::Success{true, false}, {}}));
    EXPECT_EQ(f.model.status().text(), "✓ CARD — uploaded and verified, folder cleared");
}

// StagingMoved sets the override. When the last run ends without a copy the override is dropped
// and the staging menu refreshed; when the card was cancelled during the grace time both are left
// as they are. The window hides at once either way.
TEST(AppModelAdmission, AStagingOverrideEndsWithTheLastCardUnlessItWasCancelled) {
    for (const bool cancelled : {false, true}) {
        Fixture f;
        f.started("CARD");
        f.model.handle(EngineEvent(EngineEvent::StagingMoved{"/media/usb/staging"}), "CARD");
        // Clears what the start and the staging move may have recorded, so a "staging" entry can
        // come only from the end of the run.
        f.calls.clear();
        f.model.handle(E(E::RunFinished{"CARD", cancelled ? RunOutcome(O::CancelledDuringGrace{})
                                                          : RunOutcome(O::EjectedWithoutCopy{}),
                                        {}}));
        EXPECT_EQ(f.model.storage().stagingOverride().has_value(), cancelled);
        EXPECT_EQ(f.called("staging"), !cancelled);
        EXPECT_TRUE(f.called("hide"));
    }
}

// The demo switches of the Card Health window choose the filter it opens on.
TEST(AppModelAdmission, TheCardHealthDemoSwitchesChooseTheFirstFilter) {
    using F = CardHealthModel::Filter;
    // Without a filter switch the window opens on the cards. The last row gives both switches and
    // shows that folders win over drone; the last two rows also show that the filter switches work
    // without "--demo".
    const std::vector<std::pair<std::vector<std::string>, F>> cases = {
        {{"--demo", "--demo-cardhealth"}, F::cards},
        {{"--demo", "--demo-cardhealth", "--demo-cardhealth-drone"}, F::drone},
        {{"--demo-cardhealth-folders"}, F::folders},
        {{"--demo-cardhealth-folders", "--demo-cardhealth-drone"}, F::folders},
    };
    for (const auto& [arguments, filter] : cases) {
        Fixture f;
        f.model.useCardHealthDB(CardHealthDB::inMemory(), arguments);
        ASSERT_NE(f.model.cardHealth(), nullptr);
        EXPECT_EQ(f.model.cardHealth()->filter(), filter) << arguments.back();
    }
}

// The Card Health window's list, once read, is read again when a run ends,
// after the card the run recorded on its way out.
TEST(AppModelAdmission, ARunsEndRereadsTheCardHealthList) {
    // The order matters: the list is read once, the run records its card, then the run ends. The
    // end has to cause a second read, and that read has to include the new record.
    Fixture f;
    EXPECT_EQ(f.model.cardHealth(), nullptr) << "none before the launch gives the database";
    const std::shared_ptr<CardHealthDB> db = CardHealthDB::inMemory();
    f.model.useCardHealthDB(db);
    ASSERT_NE(f.model.cardHealth(), nullptr);
    CardHealthModel& cards = *f.model.cardHealth();
    // Reading happens away from the main queue and its result is published through it, so each
    // poll first runs what is ready there. `published` counts up over the life of the model: 1
    // stands for the first read, 2 for the one after the run.
    const auto publishedTo = [&](int count) {
        return test::eventually([&] {
            f.queue.runReady();
            return cards.published() >= count;
        });
    };
    cards.reload();
    ASSERT_TRUE(publishedTo(1));
    EXPECT_TRUE(cards.items().empty());

    f.started("CARD");
    // Queued before the run's end is handled, so the record is already in line when the second
    // read is asked for. The job captures a plain pointer and thus does not become an owner of the
    // database.
    db->later([db = db.get(), at = f.queue.now()] {
        const std::string when = Clock::format("yyyy-MM-dd'T'HH:mm:ss'Z'", Clock::Zone::utc, at);
        // The card row and its session are written in one transaction. `upsertCard` is an argument
        // of `record` and so runs first, giving the session the card it belongs to.
        db->sql().transaction([&] {
            CardIngest session;
            session.started = session.ended = when;
            session.outcome = "success";
            db->record(session, db->upsertCard(std::nullopt, "CARD", "UUID-1", 0, "sd", when, false));
        });
    });
    f.model.handle(E(E::RunFinished{"CARD", O::Success{true, false}, {}}));
    ASSERT_TRUE(publishedTo(2));
    ASSERT_EQ(cards.items().size(), 1u);
    EXPECT_EQ(cards.items().front().card.label, "CARD");
}

// Both delays count from the end of a run, not from its start. Card B runs on throughout: its lane
// must survive A's removal, and the release hook is called although B is still busy.
TEST(AppModelDelays, FinishedLanesGoAfter12sAndAnUpdateMayProceed2sAfterARun) {
    Fixture f;
    f.started("A");
    f.started("B");
    // Puts 5 s between start and finish, so that a delay measured from the start would end too
    // early and be noticed.
    f.queue.advance(5);
    f.model.handle(E(E::RunFinished{"A", O::Success{true, false}, {}}));
    EXPECT_TRUE(f.model.lanes().all()[f.model.lanes().indexOf("A")].finished);
    // Counted from A's end, the steps reach 1.99 s, 2.01 s, 11.99 s and 12.01 s. Each delay is
    // thus checked just before and just after it runs out.
    f.queue.advance(AppModel::updateReleaseDelaySec - 0.01);
    EXPECT_FALSE(f.called("release"));
    f.queue.advance(0.02);
    EXPECT_TRUE(f.called("release"));
    f.queue.advance(LanesModel::pruneDelaySec - AppModel::updateReleaseDelaySec - 0.02);
    EXPECT_GE(f.model.lanes().indexOf("A"), 0) << "still there just before 12 s";
    // Earlier steps may have asked for a layout too; after this, "layout" can come only from the
    // removal of the lane.
    f.calls.clear();
    f.queue.advance(0.02);
    EXPECT_LT(f.model.lanes().indexOf("A"), 0);
    EXPECT_GE(f.model.lanes().indexOf("B"), 0);
    EXPECT_TRUE(f.called("layout"));  // one lane fewer: laid out again
}

// The first hide is armed at 0 s and cancelled by the show at 9.9 s, so nothing happens at 10.9 s.
// The second one starts a full delay of its own and fires after exactly 10 s.
TEST(AppModelDelays, AutomaticHideWaits10sAndAShowInBetweenCancelsIt) {
    Fixture f;
    f.model.window().scheduleHide();
    f.queue.advance(9.9);
    f.model.window().showWindow();
    f.queue.advance(1);
    EXPECT_FALSE(f.called("hide"));
    f.model.window().scheduleHide();
    f.queue.advance(10);
    EXPECT_TRUE(f.called("hide"));
    // A pinned window stays.
    Fixture pinned;
    pinned.model.window().setPinned(true);
    pinned.model.window().scheduleHide();
    // Twice the delay, so a hide that was merely put off would most likely be seen as well.
    pinned.queue.advance(20);
    EXPECT_FALSE(pinned.called("hide"));
}

TEST(AppModelSheets, ClosingRunsTheShownSheetsCompletionOnceAndAReplacedSheetDropsIts) {
    Fixture f;
    std::vector<std::string> done;
    // The completion opens another sheet while `closeFirstRun` is still at work. The close must
    // therefore take the old sheet and its completion away before calling it; clearing them
    // afterwards would wipe out the sheet just opened.
    f.model.sheets().open(FirstRunSheet::Destination{"destination_confirmed_16.11.3"}, [&] {
        done.push_back("dest");
        // The chain goes on: the next sheet opens from the completion.
        f.model.sheets().open(FirstRunSheet::LocalCopy{true}, [&] { done.push_back("local"); });
    });
    EXPECT_TRUE(f.called("show"));
    ASSERT_TRUE(f.model.sheets().shown());
    EXPECT_EQ(firstRunDialogID(*f.model.sheets().shown()), "dest");
    f.model.sheets().closeFirstRun();
    EXPECT_EQ(done, std::vector<std::string>{"dest"});
    ASSERT_TRUE(f.model.sheets().shown());
    EXPECT_EQ(firstRunDialogID(*f.model.sheets().shown()), "local");
    // Opening the next sheet cancelled the hide the close had armed.
    f.queue.advance(11);
    EXPECT_FALSE(f.called("hide"));

    // A sheet that replaces another drops the other's completion.
    f.model.sheets().open(FirstRunSheet::About{}, nullptr);
    f.model.sheets().closeFirstRun();
    // A second close finds no sheet and must neither fail nor run an old completion again.
    f.model.sheets().closeFirstRun();
    EXPECT_EQ(done, std::vector<std::string>{"dest"});
    EXPECT_FALSE(f.model.sheets().shown());
    f.queue.advance(10);
    EXPECT_TRUE(f.called("hide"));
}

// The identity depends on the kind of sheet alone. Two Destination sheets with different flags, or
// two permission sheets for different cards, count as the same dialog.
TEST(AppModelSheets, TheIdentityIgnoresTheValuesASheetCarries) {
    EXPECT_EQ(firstRunDialogID(FirstRunSheet::Destination{}), "dest");
    EXPECT_EQ(firstRunDialogID(FirstRunSheet::Destination{"flag"}), "dest");
    EXPECT_EQ(firstRunDialogID(FirstRunSheet::CardPermission{"CARD_A"}), "cardperm");
    EXPECT_EQ(firstRunDialogID(FirstRunSheet::CardPermission{"CARD_B"}), "cardperm");
    // The remaining kinds, built with their default values. A new kind of sheet needs its row
    // here.
    const std::pair<FirstRunDialog, std::string_view> all[] = {
        {FirstRunSheet::LocalCopy{}, "local"},     {FirstRunSheet::LaneVerify{}, "lanes"},
        {FirstRunSheet::AvataSettings{}, "avata"}, {FirstRunSheet::Delivery{}, "delivery"},
        {FirstRunSheet::About{}, "about"},         {FirstRunSheet::TimeSlate{}, "slate"},
        {FirstRunSheet::MeasureClock{}, "measure"}, {FirstRunSheet::FolderCard{}, "foldercard"},
    };
    for (const auto& [dialog, id] : all) EXPECT_EQ(firstRunDialogID(dialog), id);
}

// The controller owns the snooze and the model shows it. An event starts the label, the model's
// timer rewrites it every second, and the controller's own end event clears it.
TEST(AppModelSnooze, TheLabelCountsDownEverySecondUntilTheControllerEndsIt) {
    test::TempFolder t;
    Fixture f;
    const JSONFileStore prefs = JSONFileStore::preferences(t.path());
    (void)prefs.update([](JSONObject& o) { o.set("snooze_minutes", 1); });
    auto controller = std::make_shared<AppController>(
        prefs, [](const std::string&, std::shared_ptr<GraceGate>, const std::optional<std::string>&) {
            return std::shared_ptr<CardRun>();
        },
        AppController::defaultIsCard(), [&f] { return f.queue.now(); });
    // Events are posted instead of handled inside the controller's call. After each toggle the
    // queue has to run once before the model shows the change.
    controller->onEvent = [&f](const AppController::Event& event) {
        f.queue.post([&f, event] { f.model.handle(event); });
    };
    f.model.useController(controller);

    controller->toggleSnooze();
    f.queue.runReady();
    EXPECT_TRUE(f.model.status().snoozed());
    EXPECT_EQ(f.model.status().snoozeLabel(), "Snoozed — 1:00 remaining");
    f.queue.advance(1);
    EXPECT_EQ(f.model.status().snoozeLabel(), "Snoozed — 0:59 remaining");
    // Now 30.5 s have passed and 29.5 s are left. The label reads 0:30, the last whole second
    // reached, not 0:29.
    f.queue.advance(29.5);
    EXPECT_EQ(f.model.status().snoozeLabel(), "Snoozed — 0:30 remaining");
    // 60.5 s in total, just past the minute, so the snooze has ended by itself.
    f.queue.advance(30);
    EXPECT_FALSE(f.model.status().snoozed());
    EXPECT_EQ(f.model.status().snoozeLabel(), "");
    ASSERT_FALSE(f.model.log().empty());
    EXPECT_TRUE(f.model.log().back().text.ends_with("] Snooze ended — watching for cards.")) << f.model.log().back().text;
    // A tick that armed itself again after the end would still be pending here.
    EXPECT_EQ(f.queue.pendingTimers(), 0u) << "the ticking stopped by itself";

    // Cancelled by the pilot: the label empties at once.
    controller->toggleSnooze();
    f.queue.advance(3);
    // The same call that starts a snooze ends a running one. With 57 s still to go, the label has
    // to empty without waiting for the next tick.
    controller->toggleSnooze();
    f.queue.runReady();
    EXPECT_FALSE(f.model.status().snoozed());
    EXPECT_EQ(f.model.status().snoozeLabel(), "");
    // The controller's callbacks refer to the fixture, so the model lets go of it while the
    // fixture is still whole.
    f.model.useController(nullptr);
}

// From one hour up the label has three parts, below it two. Two hours are 7200 s: after 1 s it
// reads 1:59:59, and after 3631 s there are 3569 s left, shown as 59:29.
TEST(AppModelSnooze, LongSnoozesShowHours) {
    test::TempFolder t;
    Fixture f;
    auto controller = std::make_shared<AppController>(
        JSONFileStore::preferences(t.path()),
        [](const std::string&, std::shared_ptr<GraceGate>, const std::optional<std::string>&) {
            return std::shared_ptr<CardRun>();
        },
        AppController::defaultIsCard(), [&f] { return f.queue.now(); });
    controller->onEvent = [&f](const AppController::Event& event) {
        f.queue.post([&f, event] { f.model.handle(event); });
    };
    f.model.useController(controller);
    controller->toggleSnooze();  // the default two hours
    f.queue.advance(1);
    EXPECT_EQ(f.model.status().snoozeLabel(), "Snoozed — 1:59:59 remaining");
    f.queue.advance(3600.0 + 30);
    EXPECT_EQ(f.model.status().snoozeLabel(), "Snoozed — 59:29 remaining");
    f.model.useController(nullptr);
}

// ---- the engine's events -------------------------------------------------

using EE = EngineEvent;

// One card is led through all three passes, and after each event the lane's labels, its short HUD
// texts and the common status line are checked. The order of the events matters, as later texts
// build on earlier ones.
TEST(AppModelEngine, PassEventsDriveTheLaneTexts) {
    Fixture f;
    const auto send = [&](const EngineEvent& e) { f.model.handle(e, "CARD_A"); };
    send(EE::CardStart{"CARD_A", 2});
    // Looks the lane up anew on every call, so a reference is not kept across an event that may
    // change the list. A missing lane gives a negative index, which `at` turns into an exception
    // instead of a bad read.
    const auto lane = [&]() -> const LaneState& { return f.model.lanes().all().at(f.model.lanes().indexOf("CARD_A")); };
    EXPECT_EQ(f.model.status().text(), "Card detected — starting in 10s, press Snooze to cancel…");
    EXPECT_TRUE(f.called("show"));
    // The kind of source arrives after the start, and the countdown text already shown is
    // rewritten to match it.
    send(EE::SourceKind{"Folder"});
    EXPECT_EQ(f.model.status().text(), "Folder detected — starting in 10s, press Snooze to cancel…");

    send(EE::Status{"Please stand by — reading the card"});
    // The start of the pass clears the "Please stand by" text. Only the last part of the source
    // path, DCIM, appears in the lane.
    send(EE::Pass1Start{"/media/CARD_A/DCIM", "/staging"});
    EXPECT_EQ(f.model.status().text(), "");
    EXPECT_EQ(lane().step, 1);
    EXPECT_EQ(lane().p1Label, "Pass 1 — Copy to this computer  ▶");
    EXPECT_EQ(lane().p1Src, "Scanning card: DCIM/  →  your cache…");
    EXPECT_TRUE(lane().p1Indeterminate);
    send(EE::Overall{2, 8});
    EXPECT_EQ(lane().overallLabel, "Overall: 2 of 8 files");
    EXPECT_DOUBLE_EQ(lane().overallFraction, 0.25);
    // The first percentage ends the scanning state: the source line changes and the bar becomes
    // determinate. The HUD text joins this event with the last Overall, hence "2/8" at its end.
    send(EE::FilePct{40, "12 MB/s", "0:10"});
    EXPECT_EQ(lane().p1Src, "Copying: DCIM/  →  local staging");
    EXPECT_EQ(lane().p1Info, "40%   12 MB/s   ETA 0:10");
    EXPECT_EQ(lane().hudTransfer, "P1 40%  12 MB/s  ETA 0:10  2/8");
    EXPECT_FALSE(lane().p1Indeterminate);
    send(EE::FilePct{50, "12 MB/s", "0:08"});
    EXPECT_EQ(lane().p1Src, "Copying: DCIM/  →  local staging") << "rewritten only once";
    send(EE::Pass1Done{});
    EXPECT_EQ(lane().p1Label, "Pass 1 — Copy to this computer  ✓");
    EXPECT_EQ(lane().hudTransfer, "P1 copy complete");

    send(EE::Pass2Start{});
    EXPECT_EQ(lane().step, 2);
    send(EE::Status{"Please stand by — checksumming"});
    // The fraction is cut, not rounded: 0.428 becomes 42%, where rounding would give 43%.
    send(EE::Pass2Progress{0.428});
    EXPECT_EQ(lane().p2Label, "Comparing every file on this computer with the card…  42%");
    send(EE::Pass3Done{true});  // does not clear a waiting status
    EXPECT_EQ(f.model.status().text(), "Please stand by — checksumming");
    // Unlike Pass3Done above, the end of this pass clears a waiting status, even when the
    // comparison failed.
    send(EE::Pass2Done{false});
    EXPECT_EQ(lane().p2Label, "✗ Copy mismatch — check log");
    EXPECT_EQ(lane().hudVerify, "MISMATCH");
    EXPECT_EQ(lane().hudVerifyColor, LaneState::Color::red);
    EXPECT_EQ(f.model.status().text(), "");

    // The target shown is the label from the `destinationLabel` hook, not the "s3:footage" the
    // event carries.
    send(EE::Pass3Start{"/staging/CARD_A/DCIM", "s3:footage"});
    EXPECT_EQ(lane().step, 3);
    EXPECT_EQ(lane().p3Src, "Uploading: DCIM/  →  S3 · footage");
    // A skip for pass 2 that arrives late must not move the lane back from step 3.
    send(EE::Pass2Skipped{});
    EXPECT_EQ(lane().step, 3) << "a later step stays";
    // In step 3 the same two events fill the labels of pass 3, so the lane's step decides where
    // Overall and FilePct go.
    send(EE::Overall{3, 4});
    EXPECT_EQ(lane().p3OverallLabel, "Overall: 3 of 4 files");
    send(EE::FilePct{10, "5 MB/s", "1:00"});
    EXPECT_EQ(lane().p3Info, "10%   5 MB/s   ETA 1:00");
    EXPECT_EQ(lane().hudTransfer, "P3 10%  5 MB/s  ETA 1:00  3/4");
    send(EE::Pass3Done{true});
    EXPECT_EQ(lane().p3Info, "✓ Upload complete — checksum verified on S3 · footage");
    EXPECT_EQ(lane().hudTransfer, "P3 uploaded + verified");
    // The later result replaces the earlier one, in the text and in the colour.
    send(EE::Pass3Done{false});
    EXPECT_EQ(lane().p3Info, "✗ Upload failed — check log");
    EXPECT_EQ(lane().hudTransferColor, LaneState::Color::red);
}

// Each row sends one event to a lane that has just started and reads one text from the lane or
// from the status.
TEST(AppModelEngine, StatusPanelTexts) {
    struct Case {
        EngineEvent event;
        std::function<std::string(const AppModel&)> read;
        std::string expected;
    };
    // Takes a pointer to a string member of LaneState and returns a reader for it. Lane 0 is the
    // right one because each row starts a single card.
    const auto laneText = [](std::string LaneState::*field) {
        return [field](const AppModel& m) { return m.lanes().all().at(0).*field; };
    };
    // The sizes use two units. Duplicates count in powers of two, so 1,610,612,736 bytes are 1.5
    // GB; the cloud lines count in powers of ten, so 1,200,000,000 bytes are 1.2 GB. The 25% comes
    // from bytes, 1.2 of 4.8, not from 3 of 10 files. A finished download empties its line, and a
    // role without a label of its own is shown as it came.
    const std::vector<Case> cases = {
        {EE::Routing{1, false}, laneText(&LaneState::hudRouting), "single"},
        {EE::Routing{3, false}, laneText(&LaneState::hudRouting), "split x3"},
        {EE::Routing{3, true}, laneText(&LaneState::hudRouting), "(classify fallback)"},
        {EE::Overall{0, 0}, laneText(&LaneState::overallLabel), "Overall: 0 of 0 files"},
        {EE::Duplicates{1, 1'610'612'736, true}, [](const AppModel& m) { return m.status().hudDuplicates().value_or("-"); },
         "1 clip (1.5 GB) already uploaded — SKIPPED, not uploaded again"},
        {EE::Duplicates{2, 1ULL << 30, false}, [](const AppModel& m) { return m.status().hudDuplicates().value_or("-"); },
         "2 clips (1.0 GB) already uploaded — will be uploaded AGAIN"},
        {EE::Identity{"fpv", "Avata 2", "AV2"},
         [](const AppModel& m) { return m.status().hudRole() + " | " + m.status().destination(); },
         "FPV | S3 · footage  /FPV/—/…"},
        {EE::Identity{"pilot", "Mavic 3", "M3"}, [](const AppModel& m) { return m.status().hudRole(); }, "Pilot"},
        {EE::Identity{"photographer", "X-T5", "XT5"}, [](const AppModel& m) { return m.status().hudRole(); }, "Photographer"},
        {EE::Identity{"survey", "?", "?"}, [](const AppModel& m) { return m.status().hudRole(); }, "survey"},
        {EE::CardRenamed{"CARD_A", "M3_001"}, laneText(&LaneState::hudCard), "M3_001"},
        {EE::CloudDownload{3, 10, 2, 1'200'000'000, 4'800'000'000, std::nullopt, std::nullopt},
         laneText(&LaneState::cloudLine),
         "Downloading from the cloud drive…  3 of 10 files (2 arriving now)  ·  1.2 GB of 4.8 GB  ·  time left: calculating…"},
        {EE::CloudDownload{3, 10, 0, 1'200'000'000, 4'800'000'000, 2'500'000.0, 150},
         [](const AppModel& m) { return m.status().text(); },
         "Downloading cloud files to this computer — 25%  ·  about 3 min left"},
        {EE::CloudDownload{10, 10, 0, 5, 5, std::nullopt, std::nullopt}, laneText(&LaneState::cloudLine), ""},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.model.handle(EE::CardStart{"CARD_A", 1}, "CARD_A");
        f.model.handle(c.event, "CARD_A");
        EXPECT_EQ(c.read(f.model), c.expected) << c.event.name();
    }
    // 89 s still reads "under 2 min", and 150 s, two and a half minutes, becomes 3. 3599 s stays
    // in minutes as "60 min" because the hour form starts later; 3725 s are 1 h and 125 s, shown
    // as 1 h 2 min.
    for (const auto& [seconds, text] : std::vector<std::pair<int, std::string>>{
             {45, "under 2 min left"}, {89, "under 2 min left"}, {150, "about 3 min left"},
             {3599, "about 60 min left"}, {3725, "about 1 h 2 min left"}}) {
        EXPECT_EQ(LanesModel::remainingTimeText(seconds), text) << seconds;
    }
}

// A card renamed in its run is named anew where the pilot reads it: the
// status line and the Sources row.
TEST(AppModelEngine, ARenamedCardIsNamedAnewInTheStatusLine) {
    Fixture f;
    f.model.handle(EE::CardStart{"Untitled", 1}, "Untitled");
    // Told to the status directly, without the controller's event, since only the list of running
    // cards is needed here.
    f.model.status().runStarted("Untitled");
    // The status text holds the old name in its middle. The rename has to replace it there and
    // leave the file counts alone.
    f.model.handle(EE::Status{"Copying Untitled — 3 of 9 files"}, "Untitled");
    f.model.handle(EE::CardRenamed{"Untitled", "TF64_AV2.3"}, "Untitled");
    EXPECT_EQ(f.model.status().text(), "Copying TF64_AV2.3 — 3 of 9 files");
    EXPECT_EQ(f.model.status().activeCards(), (std::vector<std::string>{"TF64_AV2.3"}));
}

// Each card keeps its own clock line: another card's good check seconds
// later hides no warning; the warning goes when its own card starts again.
TEST(AppModelEngine, ACardsClockWarningStaysThroughAnotherCardsGoodCheck) {
    Fixture f;
    f.model.handle(EE::CardStart{"A", 1}, "A");
    f.model.handle(EE::CardStart{"B", 1}, "B");
    // A's warning comes first and B's good result second. A single shared line would now show B's;
    // the warning has to win over the later good one.
    f.model.handle(EE::Clock{false, "DJI Avata2: date_future"}, "A");
    f.model.handle(EE::Clock{true, "OK — GoPro HERO12"}, "B");
    ASSERT_TRUE(f.model.status().hudClock());
    EXPECT_FALSE(f.model.status().hudClock()->ok);
    EXPECT_EQ(f.model.status().hudClock()->text, "DJI Avata2: date_future");
    // A's new start drops A's own line and nothing else, so B's result, hidden until now, comes to
    // the front.
    f.model.handle(EE::CardStart{"A", 1}, "A");
    ASSERT_TRUE(f.model.status().hudClock());
    EXPECT_TRUE(f.model.status().hudClock()->ok);
    EXPECT_EQ(f.model.status().hudClock()->text, "OK — GoPro HERO12");
}

// B's start resets the clock level, its summary, the duplicates and the staging override, all of
// which A had set. A's clock warning is the exception, as it belongs to its card.
TEST(AppModelEngine, ANewCardClearsTheCardWideFieldsAndEventsWithoutALaneChangeNothingVisible) {
    Fixture f;
    f.model.handle(EE::CardStart{"A", 1}, "A");
    f.model.handle(EE::Clock{false, "camera clock 2 h off"}, "A");
    f.model.handle(EE::ClockLevel{7200, "2 h"}, "A");
    f.model.handle(EE::Duplicates{1, 10, true}, "A");
    f.model.handle(EE::StagingMoved{"/media/usb"}, "A");
    f.model.handle(EE::CardStart{"B", 1}, "B");
    // Card A's clock warning is its own: B's start leaves it shown.
    ASSERT_TRUE(f.model.status().hudClock());
    EXPECT_EQ(f.model.status().hudClock()->text, "camera clock 2 h off");
    EXPECT_FALSE(f.model.status().clockErrorSeconds());
    EXPECT_EQ(f.model.status().clockSummary(), "");
    EXPECT_FALSE(f.model.status().hudDuplicates());
    EXPECT_FALSE(f.model.storage().stagingOverride());
    ASSERT_EQ(f.model.lanes().size(), 2u);
    // Relies on the fixture's own number table; with the process's shared one, lanes of earlier
    // tests could push this number up.
    EXPECT_EQ(f.model.lanes().all()[1].number, 2);

    // A copy of the lanes, not a reference, so the comparison below can notice a change.
    const std::vector<LaneState> before = f.model.lanes().all();
    // No lane exists for GONE, and a pass event must not create one. The log line that follows is
    // still kept, since the log does not depend on a lane.
    f.model.handle(EE::Pass1Start{"/x/DCIM", "/y"}, "GONE");
    f.model.handle(EE::Log{"[12:00:00] line", "info"}, "GONE");
    EXPECT_EQ(f.model.lanes().all(), before);
    EXPECT_EQ(f.model.log().back(), (AppModel::LogLine{"[12:00:00] line", "info"}));
}

}  // namespace
}  // namespace ferrow
