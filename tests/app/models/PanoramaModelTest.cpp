// The panorama model alone, over a real queue (without PanoVolo nothing
// renders, so sets stay where the test puts them): what the queue's
// callbacks change and when, the pilot's switches as stored, the panel it
// asks for, and the notices of export requests.

#include <gtest/gtest.h>

#include <filesystem>

#include "FeatureModelFixture.hpp"
#include "app/models/PanoramaModel.hpp"
#include "support/StandInTool.hpp"
#include "support/TempFolder.hpp"
#include "app/models/StatusModel.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using Phase = PanoramaQueue::Phase;

// Runs a PanoramaModel against its real PanoramaQueue while the test decides when background and
// main-queue work happens. A change of the queue is posted to the main queue; runReady() lets the
// model take it in, and that may hand a tool search or folder reading to the background.
// runBackground() does that work, but its result waits for another runReady(), so the calls come
// in that order and checks between them show the model still unchanged. The hooks record log lines
// and count the panels opened and closed.
class PanoramaModelTest : public test::FeatureModelFixture {
protected:
    // The hooks capture the fixture and read or change its members at each call, so a model built
    // with them must not outlive the test. No offload is ever busy and no set counts as synced to
    // the cloud.
    PanoramaModel::Hooks hooks() {
        return {.log = logHook(),
                .background = backgroundHook(),
                .offloadsBusy = [] { return 0; },
                .setsOnCards = [this] { return onCards; },
                .openPanel = [this] { ++panelsOpened; },
                .closePanel = [this] { ++panelsClosed; },
                .cloudSynced = [](const std::string&) { return false; }};
    }
    // A set folder the queue accepts (by its name), with one tile.
    std::string set(const std::string& name) {
        home.file("lib/" + name + "/DJI_0001.JPG", "tile");
        return (home.path() / "lib" / name).string();
    }

    // Read through a hook when the model asks, so a test sets it before the step that works out
    // the dots.
    int onCards = 0;
};

TEST_F(PanoramaModelTest, TheQueuesCallbacksChangeTheModelOnlyOnTheMainQueue) {
    prefs.use(JSONFileStore(home.path() / "prefs.json"));
    // Stored before the model is built, so model and queue both come up paused and the set added
    // below stays waiting.
    ASSERT_TRUE(prefs.set("panorama_paused", JSONValue(true)));
    PanoramaModel model(queue, prefs, hooks());
    model.setUp();
    // The missing tool comes before the pause in the status: the model is paused here, yet the
    // text names PanoVolo.
    EXPECT_EQ(model.status(), "PanoVolo is not installed on this computer");
    EXPECT_TRUE(model.paused());
    EXPECT_TRUE(model.queue().paused());

    const std::string lake = set("2025-06-14_103512-lake-pan");
    model.sharedQueue()->enqueue({lake});  // as a run's hand-off does, off the main queue
    EXPECT_TRUE(model.sets().empty()) << "nothing changes before the main queue runs";
    EXPECT_TRUE(lines.empty());
    queue.runReady();
    ASSERT_EQ(model.sets().size(), 1u);
    EXPECT_EQ(model.sets()[0].name, "2025-06-14_103512-lake-pan");
    ASSERT_EQ(model.dots().size(), 1u);
    // A waiting set's dot says "paused" while the queue is paused; without the pause the same
    // phase reads "waiting".
    EXPECT_EQ(model.dots()[0].phase, "2025-06-14_103512-lake-pan — paused");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].text.ends_with("PANORAMA ▶ queued 2025-06-14_103512-lake-pan (1 tiles)")) << lines[0].text;
    EXPECT_EQ(lines[0].tag, "info");

    // PanoVolo appears: it is looked for and its version read in the
    // background, and both land on the main queue.
    test::StandInTool panovolo(bin(), "PanoVolo", "echo 'PanoVolo 2.1'");
    model.refresh();
    EXPECT_FALSE(model.found()) << "the PATH is never searched on the main thread";
    EXPECT_EQ(model.status(), "PanoVolo is not installed on this computer");
    // The search is done after this, but its result is still on the main queue. Found and version
    // must stay as they were until runReady(), or views would see them change from another thread.
    runBackground();
    EXPECT_FALSE(model.found());
    EXPECT_FALSE(model.version());
    queue.runReady();
    EXPECT_TRUE(model.found());
    // With the tool found, the pause and the count of waiting sets can show.
    EXPECT_EQ(model.status(), "Paused — 1 panorama(s) waiting");
    EXPECT_EQ(model.version(), "PanoVolo 2.1");
    // Found: the queue's next changes look for it no more, also once it is
    // gone; the panel coming into view looks again, and sees it gone.
    std::filesystem::remove(std::filesystem::path(bin()) / "PanoVolo");
    model.refresh();
    runBackground();
    queue.runReady();
    EXPECT_TRUE(model.found());
    // Unlike refresh(), this searches even when the tool was found before. The result replaces the
    // old one whole, so the version goes together with the found mark.
    model.panelShown();
    runBackground();
    queue.runReady();
    EXPECT_FALSE(model.found());
    EXPECT_FALSE(model.version());
    EXPECT_EQ(model.status(), "PanoVolo is not installed on this computer");
}

TEST_F(PanoramaModelTest, TheSetFoldersAreReadInTheBackgroundAfterEachChangeOfTheQueue) {
    PanoramaModel model(queue, prefs, hooks());
    model.setUp();
    runBackground();
    queue.runReady();
    int notices = 0;
    // Listening begins after the first search has been dealt with, so its notices are not in the
    // count.
    const auto listening = model.changes().listen([&] { ++notices; });

    const std::string lake = set("2025-06-14_103512-lake-pan");
    model.sharedQueue()->enqueue({lake});
    queue.runReady();  // the queue's change: the sets, and their folders handed to the background
    ASSERT_EQ(model.sets().size(), 1u);
    EXPECT_EQ(model.folder(lake), nullptr) << "no folder is read on the main thread";
    runBackground();
    queue.runReady();
    ASSERT_NE(model.folder(lake), nullptr);
    EXPECT_EQ(model.folder(lake)->tiles, 1);

    // The next change of the queue reads the folder again; a reading that
    // finds what the last one found tells the views nothing.
    home.file("lib/2025-06-14_103512-lake-pan/DJI_0002.JPG", "tile");
    // Pausing serves here as a change of the queue; the new file alone would start no reading. The
    // old count of 1 stays until the new reading lands, then it is 2.
    model.setPaused(true);
    EXPECT_EQ(model.folder(lake)->tiles, 1);
    runBackground();
    queue.runReady();
    EXPECT_EQ(model.folder(lake)->tiles, 2);
    model.panelShown();
    // The earlier runBackground() calls left the list empty, so these two tasks come from
    // panelShown() alone. They are run one by one to count notices apart: the search may send
    // some, but the folder reading finds the same 2 tiles and must send none.
    ASSERT_EQ(tasks.size(), 2u) << "PanoVolo looked for again, then the folders read again";
    tasks[0]();
    queue.runReady();
    const int afterSearch = notices;
    tasks[1]();
    queue.runReady();
    EXPECT_EQ(notices, afterSearch) << "the same folders again: nothing to draw";
    // Calling the tasks in place did not take them off the list.
    tasks.clear();
}

TEST_F(PanoramaModelTest, WorkThatArrivesAfterTheModelWentIsDropped) {
    // Held by pointer so that it can be destroyed in the middle of the test, with work still under
    // way.
    auto model = std::make_unique<PanoramaModel>(queue, prefs, hooks());
    model->setUp();
    model->sharedQueue()->enqueue({set("2025-06-14_103512-lake-pan")});
    home.folder("scan/2025-06-15_090000-barn-pan");
    // The scan waits in the background and the enqueued set's change waits on the main queue, so
    // the reset below comes between both pieces of work and their delivery.
    model->renderExisting((home.path() / "scan").string());
    model.reset();
    runBackground();
    queue.runReady();  // the queue's change and the scan's result: neither reaches the gone model
    EXPECT_TRUE(lines.empty());
}

TEST_F(PanoramaModelTest, ThePausedSwitchIsStoredAndAFailedWriteIsLogged) {
    enum class Store { writable, unwritable, none };
    struct Case {
        const char* what;
        Store store;
        std::optional<bool> stored;  // "panorama_paused" read back, none: not stored
        bool failureLogged;
    };
    const Case cases[] = {
        {"a writable file", Store::writable, true, false},
        {"a file that cannot be written", Store::unwritable, std::nullopt, true},
        {"no preferences file", Store::none, std::nullopt, false},
    };
    // With PanoVolo present the status can read "Paused"; otherwise the missing tool would hide
    // it.
    test::StandInTool panovolo(bin(), "PanoVolo", "echo 'PanoVolo 2.1'");
    for (const Case& c : cases) {
        test::TempFolder folder;
        AppPaths noPaths;
        PrefsModel casePrefs(noPaths);
        // The parent of this path is a plain file, so nothing can be created below it. That makes
        // the write fail without relying on file permissions.
        const fs::path file = c.store == Store::unwritable ? folder.file("blocker", "x") / "prefs.json"
                                                           : folder.path() / "prefs.json";
        if (c.store != Store::none) casePrefs.use(JSONFileStore(file));
        // The lines belong to the fixture and would carry over from the row before.
        lines.clear();
        PanoramaModel model(queue, casePrefs, hooks());
        model.setUp();
        runBackground();  // PanoVolo found
        queue.runReady();
        model.setPaused(true);

        // The switch holds for this run whatever the file did.
        EXPECT_TRUE(model.paused()) << c.what;
        EXPECT_TRUE(model.queue().paused()) << c.what;
        EXPECT_EQ(model.status(), "Paused") << c.what;
        // A new store on the same path reads what reached the disk, not what the preferences hold
        // in memory.
        EXPECT_EQ(JSONFileStore(file).load().getBool("panorama_paused"), c.stored) << c.what;
        int failures = 0;
        for (const auto& line : lines)
            if (line.tag == "fail" && line.text.find("Settings not saved — ") != std::string::npos) ++failures;
        EXPECT_EQ(failures, c.failureLogged ? 1 : 0) << c.what;
        ASSERT_FALSE(lines.empty()) << c.what;
        // The pause is announced last, so a failed write is logged ahead of it and does not
        // suppress it.
        EXPECT_TRUE(lines.back().text.ends_with("] Panorama rendering PAUSED — a render already running will finish."))
            << c.what;

        // The next launch reads the switch back.
        PanoramaModel next(queue, casePrefs, hooks());
        next.setUp();
        // What was not stored is lost: in the last two rows this run stays paused, but the next
        // model starts unpaused.
        EXPECT_EQ(next.paused(), c.stored.value_or(false)) << c.what;
        EXPECT_EQ(next.queue().paused(), c.stored.value_or(false)) << c.what;
    }
}

TEST_F(PanoramaModelTest, KeepOpenOpensThePanelOncePerNewSet) {
    struct Case {
        const char* what;
        bool keepOpen;
        int afterFirst, afterSame, afterNew;  // panels asked for so far
    };
    const Case cases[] = {
        {"kept open", true, 1, 1, 2},
        {"not kept open", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Own preferences for each row keep one row's switches from reaching the next. The pause
        // keeps the added sets waiting.
        test::TempFolder folder;
        AppPaths noPaths;
        PrefsModel casePrefs(noPaths);
        casePrefs.use(JSONFileStore(folder.path() / "prefs.json"));
        ASSERT_TRUE(casePrefs.set("panorama_keep_open", JSONValue(c.keepOpen)));
        ASSERT_TRUE(casePrefs.set("panorama_paused", JSONValue(true)));
        panelsOpened = 0;
        PanoramaModel model(queue, casePrefs, hooks());
        model.setUp();
        EXPECT_EQ(panelsOpened, 0) << c.what << ": no set yet";
        model.sharedQueue()->enqueue({set("2025-06-14_103512-lake-pan")});
        queue.runReady();
        EXPECT_EQ(panelsOpened, c.afterFirst) << c.what;
        // A refresh sees the same set again and must not ask for the panel; otherwise a panel the
        // pilot had closed would keep coming back. Kept open, the count goes 1, 1, then 2 with the
        // new set.
        model.refresh();
        EXPECT_EQ(panelsOpened, c.afterSame) << c.what << ": a set seen before";
        model.sharedQueue()->enqueue({set("2025-06-14_110000-barn-pan")});
        queue.runReady();
        EXPECT_EQ(panelsOpened, c.afterNew) << c.what;
    }

    // Switching it off closes the panel.
    prefs.use(JSONFileStore(home.path() / "prefs.json"));
    PanoramaModel model(queue, prefs, hooks());
    model.setKeepOpen(false);
    EXPECT_EQ(panelsClosed, 1);
    EXPECT_EQ(prefs.load().getBool("panorama_keep_open"), false);
}

TEST_F(PanoramaModelTest, DotsShowTheSetsOnCardsThenEachPhase) {
    onCards = 2;
    PanoramaModel model(queue, prefs, hooks());
    // Seeding puts the sets straight into the phases wanted, with no render needed to reach them.
    model.seed({{"Q", Phase::queued, "/l/Q"},
                {"R", Phase::rendering, "/l/R"},
                {"D", Phase::done, "/l/D"},
                {"F", Phase::failed, "/l/F"},
                {"S", Phase::skipped, "/l/S"}});
    struct Want {
        std::string id, phase;
        ThemeColor hue;
        bool pulsing;
    };
    // Cards come first and are numbered on their own, so Q is the third dot but has the id "Q0".
    // The number is the set's place in the list, which keeps ids apart when two sets share a name.
    const Want want[] = {
        {"card0", "on the card", Theme::system::gray.withOpacity(0.45), false},
        {"card1", "on the card", Theme::system::gray.withOpacity(0.45), false},
        {"Q0", "Q — waiting", Theme::sky, false},
        {"R1", "R — rendering", Theme::renderGreen, true},
        {"D2", "D — previews done", Theme::renderGreen, false},
        {"F3", "F — could not be rendered", Theme::system::red, false},
        {"S4", "S — left for Valdrisk", Theme::renderOrange, false},
    };
    // Stops the test on a wrong count, since the loop below indexes the dots by the expected list.
    ASSERT_EQ(model.dots().size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(model.dots()[i].id, want[i].id);
        EXPECT_EQ(model.dots()[i].phase, want[i].phase);
        EXPECT_EQ(model.dots()[i].hue, want[i].hue) << want[i].id;
        EXPECT_EQ(model.dots()[i].pulsing, want[i].pulsing) << want[i].id;
    }
}

TEST_F(PanoramaModelTest, AnExportNeedsAnExistingFolderAndLeavesANotice) {
    prefs.use(JSONFileStore(home.path() / "prefs.json"));
    const std::string lake = set("2025-06-14_103512-lake-pan");
    const std::string gone = (home.path() / "exports").string();
    struct Case {
        const char* what;
        std::optional<std::string> folder;  // "panorama_export_path"
        bool create;
        std::string notice;
        std::size_t exports;  // renders queued so far
    };
    // The rows share one model and build on each other: the first needs the path still unset, the
    // second stores it while the folder is absent, the third creates that folder. An accepted
    // request also clears the notice the refused one left.
    const Case cases[] = {
        {"no folder chosen", std::nullopt, false, "Choose an export folder in Settings ▸ Panoramas first.", 0},
        {"a folder that is away", gone, false, "The export folder is not available: " + gone, 0},
        {"a folder that exists", gone, true, "", 2},
    };
    // With "both", a single request queues two renders, hence the 2 in the last row; the refused
    // requests queue none.
    ASSERT_TRUE(prefs.set("panorama_export_format", JSONValue("both")));
    PanoramaModel model(queue, prefs, hooks());
    for (const Case& c : cases) {
        if (c.folder) {
            ASSERT_TRUE(prefs.set("panorama_export_path", JSONValue(*c.folder)));
        }
        if (c.create) fs::create_directories(*c.folder);
        model.exportProjection(lake, "spherical");
        EXPECT_EQ(model.notice(), c.notice) << c.what;
        EXPECT_EQ(model.queue().exportStates().size(), c.exports) << c.what;
    }
}

TEST_F(PanoramaModelTest, TheViewedProjectionsRendersAreFoundByTheSetsFolderName) {
    using Export = PanoramaQueue::ExportState;
    using EP = PanoramaQueue::ExportPhase;
    PanoramaModel model(queue, prefs, hooks());
    model.seed({}, {Export{"1", "SET_1", "Sphere", "dng", EP::done, 0, 1, "/out/a.dng"},
                    Export{"2", "SET_1", "Mercator", "dng", EP::queued, 1, 0, ""},
                    Export{"3", "SET_2", "Sphere", "dng", EP::queued, 2, 0, ""},
                    Export{"4", "SET_1", "Sphere", "tiff", EP::queued, 3, 0, ""}});
    struct Case {
        std::optional<PanoramaModel::Viewing> viewing;
        std::vector<std::string> ids;
    };
    // The viewed path is reduced to its last folder, trailing slashes ignored, and matched
    // together with the projection. "/cards/SET_1//" with Sphere gives 1 and 4, in both formats; 2
    // has another projection and 3 another set.
    const Case cases[] = {
        {std::nullopt, {}},
        {PanoramaModel::Viewing{"/cards/SET_1", "Sphere"}, {"1", "4"}},
        {PanoramaModel::Viewing{"/cards/SET_1//", "Sphere"}, {"1", "4"}},
        {PanoramaModel::Viewing{"/cards/SET_1", "Mercator"}, {"2"}},
        {PanoramaModel::Viewing{"/cards/SET_3", "Sphere"}, {}},
    };
    for (const Case& c : cases) {
        if (c.viewing) model.view(*c.viewing);
        else model.stopViewing();
        std::vector<std::string> ids;
        for (const auto& e : model.viewedExports()) ids.push_back(e.id);
        EXPECT_EQ(ids, c.ids) << (c.viewing ? c.viewing->setPath + " " + c.viewing->projection : "nothing viewed");
        // The single export must be there exactly when the list has entries, so a view can rely on
        // either.
        EXPECT_EQ(model.viewedExport().has_value(), !c.ids.empty());
    }
}

}  // namespace
}  // namespace ferrow
