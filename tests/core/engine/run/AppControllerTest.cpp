/*
 * Drives the controller that decides which inserted cards may start, wait or be ignored. The
 * fixture replaces the card test, the run factory, the clock, the timer and the run itself. An
 * appearing volume therefore goes into a list of deferred work, is tested when the test calls
 * runPending, and then runs on its own thread until release lets it end. A freed lane defers new
 * work for the next waiting card, which runHandedOn waits for and runs. The tests judge by the
 * recorded events and log texts. One mutex guards the records that run threads and the test thread
 * share.
 */
#include "engine/run/AppController.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/engine/RunFixture.hpp"
#include "foundation/ProcessRunner.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using Event = AppController::Event;
using test::eventually;
using test::RunHome;

// The admission controller with everything around it under the test's hand:
// card tests from a table, deferred work run when the test says, a clock
// the test sets, and runs that last until the test releases them.
class Admission : public ::testing::Test {
protected:
    // The controller's arguments are, in order, the preferences, the factory for runs, the card
    // test, the clock and the function that defers work.
    void SetUp() override {
        controller = std::make_shared<AppController>(
            home.prefs(),
            [this](const std::string& volume, std::shared_ptr<GraceGate> gate,
                   const std::optional<std::string>& name) { return makeRun(volume, std::move(gate), name); },
            [this](const std::string& volume) {
                std::lock_guard<std::mutex> guard(lock);
                tested.push_back(volume);
                if (notCards.count(volume)) return std::make_pair(false, std::string("filesystem: apfs — no DCIM"));
                return std::make_pair(true, std::string("filesystem: ExFAT"));
            },
            [this] { return now; },
            [this](double delay, std::function<void()> work) {
                // Keeps the work instead of starting a timer. The delay is stored with it so that
                // a test can check it without waiting.
                std::lock_guard<std::mutex> guard(lock);
                pending.emplace_back(delay, std::move(work));
            });
        controller->renameGuard = &home.guard;
        controller->onEvent = [this](const Event& e) {
            std::lock_guard<std::mutex> guard(lock);
            events.push_back(e);
        };
        // Called on the card's run thread in place of a real transfer. It notes the thread's name,
        // runs the optional body and then blocks, which keeps the lane occupied for as long as the
        // test needs.
        controller->executor = [this](CardRun& run) {
            const std::string card = run.session()->card();
            {
                std::lock_guard<std::mutex> guard(lock);
                char name[32] = {};
                pthread_getname_np(pthread_self(), name, sizeof name);
                threadNames[card] = name;
            }
            // The body runs without the lock because it may block for long, and holding the lock
            // would stop the test thread from reading any record meanwhile.
            if (body) body(run);
            std::unique_lock<std::mutex> guard(lock);
            // Ends on this card's own release or on the general one from TearDown. The condition
            // is checked before waiting, so a release that came early is not missed.
            released.wait(guard, [&] { return allDone || done.count(card) > 0; });
            return RunOutcome(RunOutcome::Success{true, false});
        };
    }

    // Blocked runs would keep their threads alive past the test. They are all released, and
    // deferred work is run again and again, since a run that ends can hand on the test of a
    // waiting card, which then needs a run of its own.
    void TearDown() override {
        {
            std::lock_guard<std::mutex> guard(lock);
            allDone = true;
        }
        released.notify_all();
        EXPECT_TRUE(eventually([&] {
            runPending();
            return controller->isIdle();
        }));
    }

    std::shared_ptr<CardRun> makeRun(const std::string& volume, std::shared_ptr<GraceGate> gate,
                                     const std::optional<std::string>& name) {
        std::lock_guard<std::mutex> guard(lock);
        // Noted before the refusal below, so a test can also see the requests that got no run.
        made.emplace_back(volume, name);
        // Keyed by the given name, or by the last part of the path when there is none, which is
        // how the tests look a gate up.
        gates[name.value_or(fs::path(volume).filename().string())] = gate;
        // A null result tells the controller that no run could be made. The lane must then go to
        // the next card in line.
        if (refuse.count(volume)) return nullptr;
        auto session = home.session(volume, name);
        runs[session->card()] = nullptr;
        // Writes the card's name down when its session is told to stop. The hooks are stored in
        // the fixture so that they are still registered when a test closes the controller.
        cancelHooks.push_back(std::make_unique<CardSession::StopCallback>(
            session->stopToken(), [this, card = session->card()] {
                std::lock_guard<std::mutex> g(lock);
                cancelled.push_back(card);
            }));
        auto run = home.run(session);
        runs[session->card()] = run;
        return run;
    }

    // Runs deferred work (and the work it defers) until none is left.
    void runPending() {
        for (;;) {
            std::vector<std::pair<double, std::function<void()>>> batch;
            {
                std::lock_guard<std::mutex> guard(lock);
                // The list is swapped out and the lock released before any work runs, because the
                // work may defer more and that takes the same lock. New work lands in the emptied
                // list and is picked up by the next round.
                batch.swap(pending);
            }
            if (batch.empty()) return;
            // The stored delay is ignored: the work runs at once, in the order it was deferred.
            for (auto& [delay, work] : batch) work();
        }
    }

    // Tests call this repeatedly with the same name to get the same path again, for example to
    // report the removal of a volume that appeared earlier.
    std::string volume(const std::string& name) { return home.tree.folder("Volumes/" + name); }

    // Lets the card's run end and waits until it has reported.
    void release(const std::string& card) {
        {
            std::lock_guard<std::mutex> guard(lock);
            done.insert(card);
        }
        released.notify_all();
        ASSERT_TRUE(eventually([&] {
            // The event is compared as a whole, path included, so this helper fits cards that lie
            // under Volumes and carry their folder's name. A folder card with another name would
            // never match.
            return has(Event::RunFinished{card, RunOutcome::Success{true, false}, (home.tree.path() / "Volumes" / card).string()});
        }));
    }

    // Waits for the card test a run thread hands on, then runs it.
    void runHandedOn() {
        // The work is added by the thread of the run that ended, at a moment the test cannot know,
        // hence the polling. Earlier work should have been run before the release, or it would be
        // mistaken for the one awaited.
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> guard(lock);
            return !pending.empty();
        }));
        runPending();
    }

    // Returns a copy, so callers can search it at leisure while run threads add further events.
    std::vector<Event> all() {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
    bool has(const Event& e) {
        const auto list = all();
        return std::find(list.begin(), list.end(), e) != list.end();
    }
    // Log texts without their time stamps, with their tags.
    std::vector<std::pair<std::string, std::string>> logs() {
        std::vector<std::pair<std::string, std::string>> out;
        for (const Event& e : all()) {
            // The time stamp and the space after it take up the first 11 characters of a log text.
            if (const auto* l = e.as<Event::Log>()) out.emplace_back(l->text.substr(11), l->tag);
        }
        return out;
    }
    bool logged(const std::string& text, const std::string& tag = "info") {
        const auto list = logs();
        return std::find(list.begin(), list.end(), std::make_pair(text, tag)) != list.end();
    }
    int started() {
        int n = 0;
        for (const Event& e : all()) n += e.as<Event::RunStarted>() ? 1 : 0;
        return n;
    }
    // Fills all four lanes, the starting point for the queue tests. The fixture's runs do not end
    // by themselves, so the lanes stay busy until a release.
    void admitFour() {
        for (int i = 1; i <= 4; ++i) controller->volumeAppeared(volume("SD" + std::to_string(i)));
        runPending();
        ASSERT_EQ(started(), 4);
    }

    // Declared before the controller and so destroyed after it, because the controller keeps a
    // pointer to the guard inside.
    RunHome home;
    std::shared_ptr<AppController> controller;
    std::mutex lock;
    std::condition_variable released;
    std::set<std::string> done;
    bool allDone = false;
    std::vector<Event> events;
    std::vector<std::pair<double, std::function<void()>>> pending;
    std::vector<std::string> tested;
    std::set<std::string> notCards;
    std::set<std::string> refuse;
    std::vector<std::pair<std::string, std::optional<std::string>>> made;
    std::map<std::string, std::shared_ptr<GraceGate>> gates;
    std::map<std::string, std::string> threadNames;
    std::vector<std::string> cancelled;
    std::vector<std::unique_ptr<CardSession::StopCallback>> cancelHooks;
    std::map<std::string, std::shared_ptr<CardRun>> runs;
    // Set it before the cards are started, as their threads read it. Left empty, a run does
    // nothing but wait.
    std::function<void(CardRun&)> body;
    AppController::TimePoint now = AppController::TimePoint(std::chrono::seconds(1700000000));
};

TEST_F(Admission, AVolumeSettlesIsTestedAndRunsOnAThreadOfItsOwn) {
    const std::string sd = volume("SD128_AVA_LONG");
    const std::string hdd = volume("Backup");
    notCards.insert(hdd);
    std::vector<std::string> present;
    controller->onCardPresent = [&](const std::string& v) { present.push_back(v); };

    controller->volumeAppeared(sd);
    controller->volumeAppeared(hdd);
    EXPECT_TRUE(logged("New volume: SD128_AVA_LONG — settling 4s, then checking…"));
    EXPECT_TRUE(has(Event::RefreshStagingMenu{}));
    // One deferred item per volume. The delay is in seconds and agrees with the 4s named in the
    // log.
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].first, 4.0);
    EXPECT_TRUE(tested.empty()) << "nothing is tested before the settle delay";

    runPending();
    EXPECT_TRUE(logged("Backup: ignored — filesystem: apfs — no DCIM"));
    EXPECT_TRUE(logged("SD128_AVA_LONG: card confirmed — filesystem: ExFAT", ""));
    EXPECT_EQ(present, std::vector<std::string>{sd});
    EXPECT_TRUE(has(Event::RunStarted{"SD128_AVA_LONG"}));
    // The start is reported during runPending, but the name is noted by the new thread itself, so
    // it may come a little later.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> guard(lock);
        return threadNames.count("SD128_AVA_LONG") > 0;
    }));
    // "offload-" takes 8 bytes, which leaves 7 for the card: SD128_A.
    EXPECT_EQ(threadNames["SD128_AVA_LONG"], "offload-SD128_A") << "cut to the 15 bytes Linux keeps";
    // A volume comes without a name of its own; a folder card passes one, as a later test shows.
    EXPECT_TRUE(made.at(0).first == sd && !made.at(0).second);
    EXPECT_EQ(started(), 1);
}

TEST_F(Admission, RenamedAndSnoozedVolumesAreIgnoredWithoutATest) {
    std::chrono::steady_clock::time_point t{};
    // The guard gets its own clock, so the 100-second steps below take no time.
    RenameGuard guard([&] { return t; });
    controller->renameGuard = &guard;
    guard.expect("SD64");
    t += std::chrono::seconds(100);
    controller->volumeAppeared(volume("SD64"));
    EXPECT_TRUE(logged("SD64: renamed by Ferrow — ignored."));
    EXPECT_TRUE(pending.empty());
    // At 100 s the expected name was still recognised. Now, at 200 s, the same name is an ordinary
    // new volume, so an expected rename cannot hide a card for good.
    t += std::chrono::seconds(100);
    controller->volumeAppeared(volume("SD64"));
    EXPECT_TRUE(logged("New volume: SD64 — settling 4s, then checking…"));

    controller->toggleSnooze();
    controller->volumeAppeared(volume("SD32"));
    EXPECT_TRUE(logged("SD32: ignored — snoozed."));
    // The one item is SD64 from before the snooze.
    EXPECT_EQ(pending.size(), 1u) << "a snoozed volume is not remembered";
}

TEST_F(Admission, DuplicatesAreIgnoredAndAFolderNameInUseIsRefusedBeforeAnyTest) {
    const std::string sd = volume("SD1");
    controller->volumeAppeared(sd);
    // The trailing slash must not make this another volume. Both spellings are deferred and the
    // second one is dropped when its turn comes.
    controller->volumeAppeared(sd + "/");
    runPending();
    EXPECT_EQ(started(), 1);
    EXPECT_TRUE(logged("SD1: already running or waiting — ignored."));

    // Another folder under a name in use is turned down straight away, without deferring anything.
    controller->startFolderCard(home.tree.folder("elsewhere"), "SD1");
    EXPECT_TRUE(logged("SD1: an offload with that name is already running."));
    EXPECT_TRUE(pending.empty());
    // The reverse case: a free name for a path that is already running. It passes the name check
    // and is caught once the deferred work runs.
    controller->startFolderCard(sd, "FLD_MAC.1");
    runPending();
    EXPECT_TRUE(logged("FLD_MAC.1: already running or waiting — ignored.")) << "the same path is the same card";
}

TEST_F(Admission, AFifthCardWaitsAndStartsWhenALaneFrees) {
    admitFour();
    controller->volumeAppeared(volume("SD5"));
    runPending();
    EXPECT_TRUE(logged("SD5: all 4 lanes are busy — waiting (number 1 in line); it starts by itself when a lane "
                       "frees up. The card is untouched."));
    const auto list = all();
    const auto queued = std::find(list.begin(), list.end(), Event(Event::Queued{"SD5", 1}));
    ASSERT_NE(queued, list.end());
    // The window is brought up directly after the card joins the queue, so the two events must be
    // neighbours.
    EXPECT_EQ(*(queued + 1), Event(Event::ShowWindow{}));
    EXPECT_EQ(controller->pendingCount(), 1);

    // Freeing a lane takes the card out of the queue but does not start it. Its card test is
    // deferred again, and the start follows from runHandedOn.
    release("SD2");
    ASSERT_TRUE(eventually([&] { return has(Event::Dequeued{"SD5", true}); }));
    EXPECT_TRUE(logged("SD5: a lane is free — starting now."));
    runHandedOn();
    EXPECT_TRUE(has(Event::RunStarted{"SD5"}));
    EXPECT_EQ(std::count(tested.begin(), tested.end(), volume("SD5")), 2) << "tested again when its turn came";
}

TEST_F(Admission, DroppedWaitingCardsGiveTheirTurnToTheNext) {
    admitFour();
    // The four cards stand in line as numbers 1 to 4, and each leaves the queue in a different
    // way.
    for (const char* name : {"SD5", "SD6", "SD7", "SD8"}) controller->volumeAppeared(volume(name));
    refuse.insert(volume("SD7"));
    runPending();
    EXPECT_TRUE(has(Event::Queued{"SD8", 4}));

    // SD5 is reported as removed, which drops it at once, without waiting for a free lane.
    controller->volumeRemoved(volume("SD5"));
    EXPECT_TRUE(logged("SD5: removed while waiting for a free lane — dropped from the queue."));
    EXPECT_TRUE(has(Event::Dequeued{"SD5", false}));
    EXPECT_EQ(all().back(), Event(Event::RefreshStagingMenu{}));
    // SD6 vanishes without a removal event, so this is noticed only when its turn comes.
    fs::remove(volume("SD6"));

    release("SD1");
    ASSERT_TRUE(eventually([&] { return has(Event::Dequeued{"SD7", true}); }));
    EXPECT_TRUE(logged("SD6: gone before a lane freed up — dropped from the queue."));
    EXPECT_TRUE(has(Event::Dequeued{"SD6", false}));
    runHandedOn();  // SD7's factory gives no run: SD8 takes the lane
    // SD8 has to start within that same call, because runPending keeps going until nothing is
    // deferred.
    EXPECT_TRUE(has(Event::RunStarted{"SD8"}));
    EXPECT_FALSE(has(Event::RunStarted{"SD7"}));
    EXPECT_FALSE(has(Event::RunStarted{"SD5"}));
}

TEST_F(Admission, AWaitingFolderCardKeepsItsNameAndStaysAFolderCard) {
    admitFour();
    // This folder lies outside Volumes and has a name unlike the card's, so the checks below can
    // tell whether path and name both survived the wait.
    const std::string folder = home.tree.folder("Footage/Tuesday");
    controller->startFolderCard(folder, "FLD_MAC.1");
    EXPECT_TRUE(logged("Folder opened as card FLD_MAC.1: " + folder));
    runPending();
    EXPECT_TRUE(has(Event::Queued{"FLD_MAC.1", 1}));

    release("SD3");
    ASSERT_TRUE(eventually([&] { return has(Event::Dequeued{"FLD_MAC.1", true}); }));
    EXPECT_TRUE(logged("FLD_MAC.1: a lane is free — starting now."));
    runHandedOn();
    EXPECT_TRUE(has(Event::RunStarted{"FLD_MAC.1"}));
    EXPECT_EQ(std::count(tested.begin(), tested.end(), folder), 0) << "a folder card is never tested as a volume";
    EXPECT_EQ(made.back(), std::make_pair(folder, std::optional<std::string>("FLD_MAC.1")));
}

TEST_F(Admission, ARunningCardThatGoesAwayIsOnlyLogged) {
    controller->volumeAppeared(volume("SD1"));
    controller->volumeAppeared(volume("SD2"));
    runPending();
    // Tells the guard to expect SD1 to go away. SD2 has no such notice, which is why the same
    // removal is logged as a failure there.
    home.guard.expectEject("SD1");
    controller->volumeRemoved(volume("SD1"));
    controller->volumeRemoved(volume("SD2"));
    controller->volumeRemoved(volume("Other"));
    EXPECT_TRUE(logged("SD1: unmounted after Ferrow ejected it — as expected."));
    EXPECT_TRUE(logged("SD2: removed while its transfer is running — the run will report any failure; the card was "
                       "not changed by Ferrow.",
                       "fail"));
    int refreshes = 0;
    for (const Event& e : all()) refreshes += e.as<Event::RefreshStagingMenu>() ? 1 : 0;
    // Two arrivals and three removals. The volume without a run counts as well, so the menu is
    // refreshed whatever was removed.
    EXPECT_EQ(refreshes, 2 + 3);
}

TEST_F(Admission, SnoozeLengthCountdownAndEnd) {
    struct Case {
        JSONValue minutes;
        std::string words;
        int seconds;
    };
    // Whole numbers below 1 are raised to one minute. A fraction or a text is not taken as a
    // number of minutes and falls back to 2 hours, the same as a missing setting.
    const std::vector<Case> cases{
        {JSONValue(), "2 hours", 7200},         {JSONValue(90), "90 minutes", 5400},
        {JSONValue(60), "1 hour", 3600},        {JSONValue(0), "1 minutes", 60},
        {JSONValue(-5), "1 minutes", 60},       {JSONValue(30.5), "2 hours", 7200},
        {JSONValue("45"), "2 hours", 7200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minutes.dumps());
        JSONObject prefs;
        if (!c.minutes.isNull()) prefs.set("snooze_minutes", c.minutes);
        EXPECT_TRUE(home.prefs().save(prefs));
        const auto start = now;
        controller->toggleSnooze();
        // The change is the last event but one, since a further event follows it.
        EXPECT_EQ(all().at(all().size() - 2), Event(Event::SnoozeChanged{start + std::chrono::seconds(c.seconds)}));
        EXPECT_TRUE(logged("Snoozed for " + c.words + " — cards inserted during this time will be ignored."));
        EXPECT_TRUE(controller->isSnoozed());
        controller->toggleSnooze();
        EXPECT_TRUE(logged("Snooze cancelled — watching for cards."));
        EXPECT_FALSE(controller->isSnoozed());
        EXPECT_EQ(controller->snoozeTick(), std::nullopt);
    }

    EXPECT_TRUE(home.prefs().save(JSONObject{}));
    controller->toggleSnooze();
    now += std::chrono::seconds(1);
    // With no setting the snooze lasts 7200 s, so after one second 7199 s are left, shown as
    // 1:59:59.
    EXPECT_EQ(controller->snoozeTick(), std::optional<std::string>("Snoozed — 1:59:59 remaining"));
    now += std::chrono::seconds(7199);
    // The clock now stands exactly at the end, and that already counts as over. The tick itself
    // ends the snooze, so without ticks neither the log line nor the event appears at that moment.
    EXPECT_EQ(controller->snoozeTick(), std::nullopt);
    EXPECT_TRUE(logged("Snooze ended — watching for cards."));
    EXPECT_EQ(all().at(all().size() - 2), Event(Event::SnoozeChanged{std::nullopt}));
    EXPECT_FALSE(controller->isSnoozed());
}

TEST_F(Admission, SnoozeCutsRunningGraceCountdownsShort) {
    controller->volumeAppeared(volume("SD1"));
    controller->volumeAppeared(volume("SD2"));
    runPending();
    controller->toggleSnooze();
    EXPECT_TRUE(gates.at("SD1")->isCancelled());
    // The gate is already cancelled, so the 30 seconds are not waited out, and true means
    // cancelled.
    EXPECT_TRUE(gates.at("SD2")->wait(30)) << "a waiting countdown returns cancelled at once";
}

TEST(AdmissionTexts, DurationsAndCountdowns) {
    // Hours are used when the minutes divide evenly by 60; 90 does not and stays in minutes. The
    // plural for 1 minute is part of the expected text.
    EXPECT_EQ(AppController::durationWords(90), "90 minutes");
    EXPECT_EQ(AppController::durationWords(60), "1 hour");
    EXPECT_EQ(AppController::durationWords(120), "2 hours");
    EXPECT_EQ(AppController::durationWords(1), "1 minutes");
    // Fractions of a second are dropped, not rounded: 59.9 shows as 0:59. The hour part appears
    // from 3600 on.
    EXPECT_EQ(AppController::countdown(59.9), "0:59");
    EXPECT_EQ(AppController::countdown(3599), "59:59");
    EXPECT_EQ(AppController::countdown(3600), "1:00:00");
    EXPECT_EQ(AppController::countdown(7199), "1:59:59");
}

TEST_F(Admission, ClosingStopsEveryRunsToolAndCallsItsCancelHook) {
    // Written by SD1's thread and read by the test. Zero means that the tool has not ended yet.
    std::atomic<int> toolStatus{0};
    body = [&](CardRun& run) {
        if (run.session()->card() != "SD1") return;
        ProcessOptions options;
        // The tool is started through the session's child handle, which is how the controller can
        // reach it. Sleep lasts 30 s and the limit is 60 s, so neither explains an early end.
        options.handle = run.session()->child();
        toolStatus = ProcessRunner::run("/bin/sleep", {"30"}, 60, options).status;
    };
    admitFour();
    controller->volumeAppeared(volume("SD5"));
    controller->volumeAppeared(volume("SD6"));
    runPending();
    release("SD4");  // finished, and still listed: no card test has run since
    // SD5 has left the queue, but its card test is deliberately not run, so it has no run when the
    // controller is closed.
    ASSERT_TRUE(eventually([&] { return has(Event::Dequeued{"SD5", true}); }));
    ASSERT_EQ(controller->pendingCount(), 1) << "SD6 waits";
    // Closing before the tool has a process id would leave nothing to signal, so the test waits
    // until it is really running.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> guard(lock);
        return runs.at("SD1")->session()->child()->pid() > 0;
    }));

    controller->closeRequested();

    EXPECT_EQ(controller->pendingCount(), 0) << "the waiting card is forgotten";
    for (const char* card : {"SD1", "SD2", "SD3", "SD4"}) EXPECT_TRUE(gates.at(card)->isCancelled()) << card;
    ASSERT_TRUE(eventually([&] { return toolStatus != 0; }));
    // 128 plus the signal number, 143 here, shows that the tool was ended by SIGTERM and did not
    // exit by itself.
    EXPECT_EQ(toolStatus, 128 + SIGTERM);
    std::lock_guard<std::mutex> guard(lock);
    // A multiset ignores the order in which the runs are stopped but keeps duplicates, so a hook
    // called twice would fail the check.
    EXPECT_EQ(std::multiset<std::string>(cancelled.begin(), cancelled.end()),
              (std::multiset<std::string>{"SD1", "SD2", "SD3", "SD4"}))
        << "the finished SD4 too; the waiting SD6 has no run";
}

}  // namespace
}  // namespace ferrow
