// The stabilising model alone, over a real queue: its status as the queue,
// Gyroflow and the offloads change, the pause switch as stored, the panel
// it asks for and lets go, and the 360° files waiting for the studio.

#include <gtest/gtest.h>

#include <filesystem>

#include "FeatureModelFixture.hpp"
#include "app/models/StabilizeModel.hpp"
#include "support/StandInTool.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

// The offloads the test can set.
class StabilizeModelTest : public test::FeatureModelFixture {
protected:
    // The hooks reach back into the fixture, so `offloads` is read at the moment the model asks,
    // and the two panel counters add up over all models built in one test.
    StabilizeModel::Hooks hooks() {
        return {.log = logHook(),
                .background = backgroundHook(),
                .offloadsBusy = [this] { return offloads; },
                .openPanel = [this] { ++panelsOpened; },
                .closePanel = [this] { ++panelsClosed; }};
    }

    int offloads = 0;
};

TEST_F(StabilizeModelTest, TheStatusFollowsGyroflowThePauseTheQueueAndTheOffloads) {
    struct Case {
        const char* what;
        bool installed;
        bool paused;
        bool jobs;  // the sample queue: one done, one rendering, one waiting, one skipped
        int offloads;
        std::string status;
    };
    // Of the four sample jobs only the rendering and the waiting one count, which gives the 2 in
    // the texts. The rows also fix which state wins: a missing Gyroflow hides the queued clips,
    // and a running offload changes the text only while clips are in line and nothing is paused.
    const Case cases[] = {
        {"not installed", false, false, true, 0, "Gyroflow is not installed on this computer"},
        {"nothing queued", true, false, false, 0, "Idle"},
        {"paused, nothing queued", true, true, false, 0, "Paused"},
        {"paused with clips", true, true, true, 0, "Paused — 2 clip(s) waiting"},
        {"clips in line", true, false, true, 0, "Stabilizing — 2 clip(s) in line"},
        {"an offload runs", true, false, true, 1, "Waiting for the offload to finish — 2 clip(s) in line"},
    };
    for (const Case& c : cases) {
        std::optional<test::StandInTool> gyroflow;
        if (c.installed) gyroflow.emplace(bin(), "gyroflow", "echo 'Gyroflow v1.6.0'");
        else fs::remove(fs::path(bin()) / "gyroflow");
        test::TempFolder folder;
        AppPaths noPaths;
        // Preferences of their own for each case, so that a pause stored by one row cannot reach
        // the next.
        PrefsModel casePrefs(noPaths);
        casePrefs.use(JSONFileStore(folder.path() / "prefs.json"));
        // Stored before the model is set up, because setting up is what carries the stored pause
        // into the queue.
        ASSERT_TRUE(casePrefs.set("gyroflow_paused", JSONValue(c.paused)));
        offloads = c.offloads;
        StabilizeModel model(queue, casePrefs, hooks());
        model.setUp();
        if (c.jobs) model.seedDemo({});
        model.refresh();
        runBackground();  // Gyroflow looked for
        queue.runReady();
        EXPECT_EQ(model.found(), c.installed) << c.what;
        EXPECT_EQ(model.status(), c.status) << c.what;
    }
}

TEST_F(StabilizeModelTest, TheVersionIsReadInTheBackgroundAndArrivesOnTheMainQueue) {
    test::StandInTool gyroflow(bin(), "gyroflow", "echo 'Gyroflow v1.6.0'");
    StabilizeModel model(queue, prefs, hooks());
    model.refresh();
    // Background work is only collected in `tasks` until runBackground, which lets the test look
    // at the state between the request, the work and its arrival.
    ASSERT_EQ(tasks.size(), 1u);
    runBackground();
    EXPECT_FALSE(model.version()) << "the result waits for the main queue";
    queue.runReady();
    // The tool prints "Gyroflow v1.6.0"; the model shows it without the "v".
    EXPECT_EQ(model.version(), "Gyroflow 1.6.0");
    model.refresh();
    EXPECT_TRUE(tasks.empty()) << "a known version is not asked again";

    // Removed while the application runs: the panel coming into view looks
    // again, and the status says so.
    std::filesystem::remove(gyroflow.path());
    model.panelShown();
    runBackground();
    queue.runReady();
    EXPECT_FALSE(model.found());
    EXPECT_EQ(model.status(), "Gyroflow is not installed on this computer");

    // A result that arrives after the model went changes nothing.
    auto gone = std::make_unique<StabilizeModel>(queue, prefs, hooks());
    // Work is requested and the model destroyed before any of it runs. There is nothing left to
    // compare afterwards: the test passes if running the left-over work and the queue does not
    // touch the destroyed model.
    gone->refresh();
    gone->stabilizeClips({(home.path() / "clip.mp4").string()});
    gone.reset();
    runBackground();
    queue.runReady();
}

TEST_F(StabilizeModelTest, ThePausedSwitchIsStoredAndAFailedWriteIsLogged) {
    enum class Store { writable, unwritable, none };
    struct Case {
        const char* what;
        Store store;
        std::optional<bool> stored;  // "gyroflow_paused" read back, none: not stored
        bool failureLogged;
    };
    const Case cases[] = {
        {"a writable file", Store::writable, true, false},
        {"a file that cannot be written", Store::unwritable, std::nullopt, true},
        {"no preferences file", Store::none, std::nullopt, false},
    };
    for (const Case& c : cases) {
        test::TempFolder folder;
        AppPaths noPaths;
        PrefsModel casePrefs(noPaths);
        // "blocker" is a plain file, so no prefs.json can be created below it and the write must
        // fail.
        const fs::path file = c.store == Store::unwritable ? folder.file("blocker", "x") / "prefs.json"
                                                           : folder.path() / "prefs.json";
        if (c.store != Store::none) casePrefs.use(JSONFileStore(file));
        lines.clear();
        StabilizeModel model(queue, casePrefs, hooks());
        model.setUp();
        model.setPaused(true);

        // The pause takes effect in the model and its queue in all three cases, even where it
        // could not be stored.
        EXPECT_TRUE(model.paused()) << c.what;
        EXPECT_TRUE(model.queue().paused()) << c.what;
        // Read through a store of its own, so the check sees what is on disk and not what the
        // model remembers. Without a preferences file nothing was written there, and the value is
        // missing.
        EXPECT_EQ(JSONFileStore(file).load().getBool("gyroflow_paused"), c.stored) << c.what;
        int failures = 0;
        for (const auto& line : lines)
            if (line.tag == "fail" && line.text.find("Settings not saved — ") != std::string::npos) ++failures;
        EXPECT_EQ(failures, c.failureLogged ? 1 : 0) << c.what;
        // Guards the calls to back() below, which are undefined on an empty list. The pause line
        // is expected last, after a possible failure line.
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_TRUE(lines.back().text.ends_with("] Gyroflow stabilizing PAUSED — a render already running will finish."))
            << c.what;
        EXPECT_EQ(lines.back().tag, "info") << c.what;

        // The next launch's queue starts as stored.
        StabilizeModel next(queue, casePrefs, hooks());
        next.setUp();
        // A pause that was not stored is gone with the next model: it starts unpaused although the
        // first one was paused.
        EXPECT_EQ(next.paused(), c.stored.value_or(false)) << c.what;
        EXPECT_EQ(next.queue().paused(), c.stored.value_or(false)) << c.what;
    }
}

TEST_F(StabilizeModelTest, ThePanelOpensForWorkAndIsLetGoWhenNothingWaits) {
    struct Case {
        const char* what;
        std::optional<bool> showPanel;  // "gyroflow_panel"
        int opened;
    };
    // A preference never stored counts as switched on, so only an explicit false keeps the panel
    // from being asked for.
    const Case cases[] = {
        {"never switched", std::nullopt, 1},
        {"switched on", true, 1},
        {"switched off", false, 0},
    };
    for (const Case& c : cases) {
        test::TempFolder folder;
        AppPaths noPaths;
        PrefsModel casePrefs(noPaths);
        casePrefs.use(JSONFileStore(folder.path() / "prefs.json"));
        if (c.showPanel) {
            ASSERT_TRUE(casePrefs.set("gyroflow_panel", JSONValue(*c.showPanel)));
        }
        // The counters belong to the fixture and would otherwise carry the last case's numbers
        // into this one.
        panelsOpened = panelsClosed = 0;
        StabilizeModel model(queue, casePrefs, hooks());

        // 360° files handed over: they wait, and the panel stays while they do.
        model.studioReady({"/lib/a.osv"});
        EXPECT_EQ(panelsOpened, c.opened) << c.what;
        EXPECT_EQ(panelsClosed, 0) << c.what;
        model.studioReady({"/lib/b.osv"});
        EXPECT_EQ(model.studioPending(), (std::vector<std::string>{"/lib/a.osv", "/lib/b.osv"})) << c.what;
        model.refresh();
        EXPECT_EQ(panelsClosed, 0) << c.what;

        // Let go: nothing waits, the panel goes.
        model.dismissStudioFiles();
        EXPECT_TRUE(model.studioPending().empty()) << c.what;
        // The close is asked for in the "switched off" case too, where no panel was opened, so the
        // hook has to cope with a panel that is not there.
        EXPECT_EQ(panelsClosed, 1) << c.what;

        // Clips still in line keep it.
        model.seedDemo({});
        // The studio files are gone by now, so only the sample queue's unfinished clips can keep
        // the panel; a count of 2 would mean they were ignored.
        model.refresh();
        EXPECT_EQ(panelsClosed, 1) << c.what;
    }
}

TEST_F(StabilizeModelTest, PickedClipsAreQueuedInTheBackgroundAndSummarised) {
    prefs.use(JSONFileStore(home.path() / "prefs.json"));
    ASSERT_TRUE(prefs.set("gyroflow_paused", JSONValue(true)));  // nothing renders while the test looks
    // Stored before the clips are picked, so that the queued job can be checked below for carrying
    // this style.
    ASSERT_TRUE(prefs.set("gyroflow_style", JSONValue("rush")));
    StabilizeModel model(queue, prefs, hooks());
    model.setUp();
    const auto clip = home.file("clips/2026-11-01_10.00.01-av2.1.mp4", "clip").string();
    const auto notes = home.file("clips/notes.txt", "words").string();

    // One clip and one text file: the first is queued, the second is counted in the notice as left
    // out.
    model.stabilizeClips({clip, notes});
    EXPECT_EQ(model.notice(), "Looking for clips…");
    EXPECT_EQ(model.queue().pending(), 0) << "the clips are looked at in the background";
    runBackground();
    EXPECT_EQ(model.queue().pending(), 1);
    EXPECT_EQ(model.notice(), "Looking for clips…") << "the outcome waits for the main queue";
    EXPECT_EQ(panelsOpened, 0);
    queue.runReady();
    EXPECT_EQ(model.notice(), "Queued 1 clip(s) for stabilizing. Left out: 1 not a plain video file.");
    EXPECT_EQ(panelsOpened, 1);
    // Stops the test before the element access below if the queue is empty.
    ASSERT_EQ(model.queue().snapshot().size(), 1u);
    EXPECT_EQ(model.queue().snapshot()[0].style.id, "rush");

    // Nothing new: no panel.
    model.stabilizeClips({clip});
    // The clip is already in the queue, so it is not added a second time. The notice says so, and
    // the panel count stays at 1 because nothing new was queued.
    runBackground();
    queue.runReady();
    EXPECT_EQ(model.notice(), "Nothing to stabilize.");
    EXPECT_EQ(panelsOpened, 1);
}

}  // namespace
}  // namespace ferrow
