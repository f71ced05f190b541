#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/base/VirtualQueue.hpp"
#include "app/owner/AppModel.hpp"
#include "app/models/StatusModel.hpp"
#include "engine/records/EngineSettings.hpp"
#include "engine/records/Ledger.hpp"
#include "engine/records/EngineEvent.hpp"
#include "app/models/HandOffsModel.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/PanoramaModel.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/StabilizeModel.hpp"
#include "app/models/WindowModel.hpp"
#include "foundation/Clock.hpp"
#include "support/StandInTool.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;

// A model whose background work runs at once, with its own PATH (a folder
// for stand-in programs and nothing else) and its own preferences file.
class AppModelPanels : public ::testing::Test {
protected:
    // The fixture's members, the model among them, are built before this runs, so the test PATH
    // and preferences file are not yet in place while the model is constructed. The old PATH is
    // kept because the variable belongs to the whole process and later tests need it.
    void SetUp() override {
        const char* path = std::getenv("PATH");
        savedPath_ = path ? path : "";
        fs::create_directories(bin());
        ::setenv("PATH", bin().c_str(), 1);
        model.prefs().use(JSONFileStore(home.path() / "prefs.json"));
        // Runs the work on the calling thread before the call returns. No thread has to be waited
        // for, and whatever is left to do sits on the queue.
        model.useBackground([](std::function<void()> work) { work(); });
    }
    void TearDown() override { ::setenv("PATH", savedPath_.c_str(), 1); }

    std::string bin() const { return (home.path() / "bin").string(); }
    // Writes the stored value directly, not through a feature's own setter, so a test can see what
    // is read back from the preferences. A failed assertion here leaves this helper only; the test
    // goes on.
    void setPref(const std::string& key, JSONValue value) {
        ASSERT_TRUE(model.prefs().update([&](JSONObject& o) { o.set(key, value); }));
    }
    // The clips of a folder: five the queue takes and two it leaves out.
    std::string clipFolder() {
        for (int i = 1; i <= 5; ++i) home.file("clips/2026-11-01_10.00.0" + std::to_string(i) + "-av2.1.mp4", "clip");
        home.file("clips/2026-11-01_10.00.01-av2.1_LRF.mp4", "preview");
        home.file("clips/notes.txt", "words");
        return (home.path() / "clips").string();
    }

    test::TempFolder home;
    test::VirtualQueue queue;
    AppModel model{queue, true};

private:
    std::string savedPath_;
};

TEST_F(AppModelPanels, StabilizingStatusFollowsTheQueue) {
    model.stabilize().setUp();
    EXPECT_EQ(model.stabilize().status(), "Gyroflow is not installed on this computer");
    EXPECT_FALSE(model.stabilize().found());

    test::StandInTool gyroflow(bin(), "gyroflow", "echo 'Gyroflow v1.6.0'");
    // The program appeared on the PATH after setUp(), so refresh() looks again, and the answer
    // arrives with runReady(). The version is shown without the v that the program prints.
    model.stabilize().refresh();
    queue.runReady();
    EXPECT_TRUE(model.stabilize().found());
    EXPECT_EQ(model.stabilize().version(), "Gyroflow 1.6.0");
    EXPECT_EQ(model.stabilize().status(), "Idle");

    // Of the four sample jobs only the rendering and the queued one count as in line, hence the 2;
    // the done and the skipped one do not.
    model.stabilize().seedDemo({});  // done, rendering, queued, skipped
    model.stabilize().refresh();
    EXPECT_EQ(model.stabilize().status(), "Stabilizing — 2 clip(s) in line");
    model.stabilize().setPaused(true);
    EXPECT_EQ(model.stabilize().status(), "Paused — 2 clip(s) waiting");
    EXPECT_TRUE(model.stabilize().queue().paused());
    EXPECT_EQ(model.prefs().load().getBool("gyroflow_paused"), true);
    ASSERT_FALSE(model.log().empty());
    // A log line starts with its time in brackets, so the test searches from the closing bracket
    // on.
    EXPECT_NE(model.log().back().text.find("] Gyroflow stabilizing PAUSED — a render already running will finish."),
              std::string::npos);
    model.stabilize().setPaused(false);
    EXPECT_NE(model.log().back().text.find("] Gyroflow stabilizing resumed."), std::string::npos);
    EXPECT_EQ(model.log().back().tag, "info");

    // The paused switch survives into the next launch's queue.
    setPref("gyroflow_paused", true);
    // Stands for the next launch: a second model with a clip queue of its own that shares the
    // preferences file with the first. The stored switch has to reach both its status and its
    // queue.
    AppModel next(queue, true);
    next.prefs().use(JSONFileStore(home.path() / "prefs.json"));
    next.useBackground([](std::function<void()> work) { work(); });
    next.stabilize().setUp();
    queue.runReady();  // Gyroflow found
    EXPECT_TRUE(next.stabilize().paused());
    EXPECT_TRUE(next.stabilize().queue().paused());
    EXPECT_EQ(next.stabilize().status(), "Paused");
}

TEST_F(AppModelPanels, PickedClipsAreQueuedAndSummarised) {
    // Two styles make two jobs for each clip, so the 5 clips give the 10 in the notice below.
    setPref("gyroflow_style", "both");
    setPref("gyroflow_paused", true);  // nothing renders while the test looks
    model.stabilize().setUp();
    const auto folder = clipFolder();

    // notes.txt is picked by name and also lies in the folder. The notice counts it once, and
    // picking the folder alone does not count it: a file that is no video is explained only when
    // picked itself, while the LRF copy is counted from the folder too.
    model.stabilize().stabilizeClips({folder, (home.path() / "clips/notes.txt").string()});
    queue.runReady();
    const std::string lrf = "small preview copy the drone saves beside each clip (LRF)";
    EXPECT_EQ(model.stabilize().notice(), "Queued 10 clip(s) for stabilizing. Left out: 1 not a plain video file, 1 " + lrf + ".");
    EXPECT_TRUE(model.window().panelOpen());
    EXPECT_TRUE(model.window().stabilizePanel());
    EXPECT_TRUE(model.window().logTrayOpen());

    // The same clips again while they wait: nothing new, and only the file
    // that is no clip explained.
    model.stabilize().stabilizeClips({folder});
    queue.runReady();
    EXPECT_EQ(model.stabilize().notice(), "Nothing to stabilize. Left out: 1 " + lrf + ".");
    model.stabilize().stabilizeClips({(home.path() / "clips/2026-11-01_10.00.02-av2.1.mp4").string()});
    queue.runReady();
    EXPECT_EQ(model.stabilize().notice(), "Nothing to stabilize.");

    // Once the results exist, a new queue leaves every clip out, per reason.
    for (const auto& job : model.stabilize().queue().snapshot()) home.file(fs::relative(job.dest, home.path()).string(), "result");
    // A new model starts with an empty clip queue, so the clips are judged by the result files on
    // disk and no longer by the waiting jobs.
    AppModel next(queue, true);
    next.prefs().use(JSONFileStore(home.path() / "prefs.json"));
    next.useBackground([](std::function<void()> work) { work(); });
    next.stabilize().setUp();
    // The LRF copy is given twice, in the folder and by name, and counts 2. The scan also meets
    // the 10 results, and the 5 clips in 2 styles give the 10 already stabilized.
    next.stabilize().stabilizeClips({folder, (home.path() / "clips/2026-11-01_10.00.01-av2.1_LRF.mp4").string()});
    queue.runReady();
    // One item per reason with its count, sorted as text.
    EXPECT_EQ(next.stabilize().notice(),
              "Nothing to stabilize. Left out: 10 already a stabilized result, 10 already stabilized, 2 " + lrf + ".");
    EXPECT_FALSE(next.window().panelOpen());
}

TEST_F(AppModelPanels, TheStabilizePanelOpensAndClosesByTheRules) {
    model.stabilize().setUp();
    // openPanel() goes by the switch as it is stored at the time of the call, so no new setUp() is
    // needed after setPref().
    setPref("gyroflow_panel", false);
    model.stabilize().openPanel();
    EXPECT_FALSE(model.window().panelOpen());

    setPref("gyroflow_panel", true);
    ASSERT_TRUE(model.window().openPanel(false));  // the panorama panel is up: it stays
    model.stabilize().openPanel();
    EXPECT_FALSE(model.window().stabilizePanel());
    model.window().closePanel();

    // The tray is opened first, so that the panel finds it open and leaves it open when it closes,
    // which is the last check of this test.
    model.window().setLogTray(true);
    model.stabilize().studioReady({(home.path() / "a.osv").string()});
    EXPECT_TRUE(model.window().panelOpen());
    EXPECT_TRUE(model.window().stabilizePanel());
    EXPECT_TRUE(model.window().visible());
    model.stabilize().refresh();
    EXPECT_TRUE(model.window().panelOpen());  // a 360 file still waits

    // No job and no 360 file is left after this, so the panel closes by itself.
    model.stabilize().dismissStudioFiles();
    EXPECT_FALSE(model.window().panelOpen());
    EXPECT_FALSE(model.window().stabilizePanel());
    EXPECT_TRUE(model.window().logTrayOpen());  // it was open before the panel
}

TEST_F(AppModelPanels, WaitingFilesGoToTheStudioWhileTheyExist) {
    const auto kept = home.file("lib/2026-11-17_09.40.00-a360.1.osv", "360").string();
    const auto gone = (home.path() / "lib/2026-11-17_09.52.10-a360.1.osv").string();
    // Both paths go on the list although one names no file: existence matters when the files are
    // opened in the studio, not when they arrive.
    model.stabilize().studioReady({kept, gone});
    model.stabilize().openInStudio();
    queue.runReady();  // the studio is looked for in the background
    // Without the studio nothing is taken off the list, not even the missing file, so the same
    // files can be opened once it is installed.
    EXPECT_EQ(model.stabilize().studioPending().size(), 2u);
    EXPECT_EQ(model.log().back().tag, "fail");
    EXPECT_NE(model.log().back().text.find("] DJI Studio is not installed on this computer."), std::string::npos);

    test::StandInTool studio(bin(), "dji-studio");
    model.stabilize().openInStudio();
    queue.runReady();
    EXPECT_TRUE(model.stabilize().studioPending().empty());
    // One start with one argument: the missing file is left out of the command, yet it leaves the
    // list too, and the log counts 1 file.
    EXPECT_EQ(studio.argLists(), (std::vector<std::vector<std::string>>{{kept}}));
    EXPECT_EQ(model.log().back().tag, "ok");
    EXPECT_NE(model.log().back().text.find(
                  "] Opened 1 file(s) in DJI Studio — export from there; the originals stay in your Library."),
              std::string::npos);

    // Every waiting file gone: the list empties, nothing is logged.
    const auto lines = model.log().size();
    model.stabilize().studioReady({gone});
    model.stabilize().openInStudio();
    queue.runReady();
    EXPECT_TRUE(model.stabilize().studioPending().empty());
    EXPECT_EQ(model.log().size(), lines);
}

TEST_F(AppModelPanels, PanoramaStatusAndClosingThePanel) {
    model.panorama().setUp();
    EXPECT_EQ(model.panorama().status(), "PanoVolo is not installed on this computer");
    test::StandInTool panovolo(bin(), "PanoVolo", "echo 'PanoVolo 2.1'");
    model.panorama().refresh();
    queue.runReady();
    EXPECT_TRUE(model.panorama().found());
    EXPECT_EQ(model.panorama().status(), "Idle");
    model.panorama().setPaused(true);
    EXPECT_EQ(model.panorama().status(), "Paused");
    EXPECT_NE(model.log().back().text.find("] Panorama rendering PAUSED — a render already running will finish."),
              std::string::npos);
    // Paused is still set here, yet the status reads Off: switching rendering off outranks the
    // pause.
    model.panorama().setRender(false);
    EXPECT_EQ(model.panorama().status(), "Off");
    EXPECT_FALSE(model.panorama().queue().enabled());

    // Closing a closed panel changes nothing; closing an open one forgets the view.
    model.window().setLogTray(true);
    model.window().closePanel();
    EXPECT_TRUE(model.window().logTrayOpen());
    model.window().setLogTray(false);
    // The gyroflow_panel preference is not set in this test, and the panel opens all the same: a
    // missing value counts as on.
    model.stabilize().openPanel();  // opens the log tray with it
    ASSERT_TRUE(model.window().panelOpen());
    ASSERT_TRUE(model.window().logTrayOpen());
    model.panorama().view({"/lib/set", "mercator"});
    model.window().closePanel();
    EXPECT_FALSE(model.window().panelOpen());
    EXPECT_FALSE(model.panorama().viewing());
    EXPECT_FALSE(model.window().logTrayOpen());
}

TEST_F(AppModelPanels, ARenderOpensWithTheChosenProgramByItsFullPath) {
    test::StandInTool viewer(bin(), "viewer");
    test::StandInTool xdgOpen(bin(), "xdg-open");
    const auto render = home.file("exports/-lake.dng", "raw");
    // The current folder belongs to the whole process. It is put back right after the call, before
    // later tests run and before the temporary folder goes.
    const auto cwd = fs::current_path();
    fs::current_path(home.path() / "exports");
    model.panorama().openRender("-lake.dng");  // a name that looks like an option
    fs::current_path(cwd);
    // The bare name was resolved against the current folder. The full path starts with a slash, so
    // the program cannot read it as an option.
    EXPECT_EQ(xdgOpen.argLists(), (std::vector<std::vector<std::string>>{{render.string()}}));

    setPref("panorama_open_app", viewer.path());
    EXPECT_EQ(model.panorama().openAppFor(render.string()), viewer.path());
    model.panorama().openRender(render.string());
    EXPECT_EQ(viewer.argLists(), (std::vector<std::vector<std::string>>{{render.string()}}));

    setPref("panorama_open_app", (home.path() / "bin/deleted").string());
    EXPECT_FALSE(model.panorama().openAppFor(render.string()));
}


TEST_F(AppModelPanels, DotsForSetsOnCardsAndInTheQueue) {
    setPref("panorama_paused", true);  // the set waits while the test looks
    model.panorama().setUp();
    // Lanes a and b bring 2 + 1 = 3 dots, the finished lane's 4 sets bring none, and the queued
    // set makes it 4 in all. The finished lane stands between the others to show that it leaves no
    // gap in the numbering from card0 to card2.
    LaneState a, b, done;
    a.panoSets = 2;
    b.panoSets = 1;
    done.panoSets = 4;
    done.finished = true;
    model.lanes().replaceAll({a, done, b});
    const auto set = home.folder("lib/2025-06-14_103512-lake-pan");
    home.file("lib/2025-06-14_103512-lake-pan/DJI_0001.JPG", "tile");
    model.panorama().sharedQueue()->enqueue({set.string()});
    model.panorama().refresh();
    ASSERT_EQ(model.panorama().dots().size(), 4u);
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(model.panorama().dots()[n].id, "card" + std::to_string(n));
        EXPECT_EQ(model.panorama().dots()[n].phase, "on the card");
        EXPECT_EQ(model.panorama().dots()[n].hue, Theme::system::gray.withOpacity(0.45));
    }
    EXPECT_EQ(model.panorama().dots()[3].id, "2025-06-14_103512-lake-pan0");
    EXPECT_EQ(model.panorama().dots()[3].phase, "2025-06-14_103512-lake-pan — paused");
    EXPECT_EQ(model.panorama().dots()[3].hue, Theme::renderOrange);
    // Resumed: without PanoVolo the set keeps waiting.
    model.panorama().setPaused(false);
    // The text and the colour change within setPaused() itself; no refresh() or runReady() comes
    // between.
    EXPECT_EQ(model.panorama().dots()[3].phase, "2025-06-14_103512-lake-pan — waiting");
    EXPECT_EQ(model.panorama().dots()[3].hue, Theme::sky);
}

TEST_F(AppModelPanels, ExistingSetsAreFoundAndQueued) {
    setPref("panorama_paused", true);
    model.panorama().setUp();
    // The sets lie two folders below the one that is scanned, so the search has to go down through
    // the year and the month.
    home.folder("lib/2025/06/2025-06-14_103512-lake-pan");
    home.folder("lib/2025/06/2025-06-15_090000-barn-pan");
    home.folder("empty");
    model.panorama().renderExisting((home.path() / "empty").string());
    // The scan has already run inside the call, but its result waits on the queue, so the first
    // notice can still be seen. The notices name the folder by its last part only.
    EXPECT_EQ(model.panorama().notice(), "Scanning empty for panoramas…");
    queue.runReady();
    EXPECT_EQ(model.panorama().notice(), "No panorama sets found in empty.");
    model.panorama().renderExisting((home.path() / "lib").string());
    queue.runReady();
    EXPECT_EQ(model.panorama().notice(), "Found 2 panorama set(s) in lib — those without previews are queued.");
    EXPECT_EQ(model.panorama().queue().snapshot().size(), 2u);
}

TEST_F(AppModelPanels, StabilisingSettings) {
    model.stabilize().setUp();
    // Only the exact texts both and rush change the outcome. Another spelling, such as Rush, or a
    // value of another type, such as 3, gives smooth.
    for (const auto& [value, ids] : std::vector<std::pair<JSONValue, std::vector<std::string>>>{
             {JSONValue("both"), {"rush", "smooth"}},
             {JSONValue("rush"), {"rush"}},
             {JSONValue("smooth"), {"smooth"}},
             {JSONValue(3), {"smooth"}},
             {JSONValue("Rush"), {"smooth"}},
         }) {
        setPref("gyroflow_style", value);
        std::vector<std::string> got;
        for (const auto& style : model.stabilize().styles()) got.push_back(style.id);
        EXPECT_EQ(got, ids);
    }
    model.stabilize().setStyle("rush");
    EXPECT_EQ(model.prefs().load().getString("gyroflow_style"), "rush");

    model.stabilize().setAuto(false);
    EXPECT_EQ(model.prefs().load().getBool("gyroflow_auto"), false);
    EXPECT_NE(model.log().back().text.find("] Automatic stabilizing is OFF."), std::string::npos);

    model.stabilize().studioReady({"/lib/a.osv"});
    ASSERT_TRUE(model.window().stabilizePanel());
    model.stabilize().setShowPanel(false);
    EXPECT_FALSE(model.window().panelOpen());
    EXPECT_EQ(model.prefs().load().getBool("gyroflow_panel"), false);
}


TEST_F(AppModelPanels, FilesAreShownInTheFileManager) {
    const auto a = home.file("lib/clip,one.osv", "360").string();
    const auto b = home.file("lib/clip two.osv", "360").string();
    {
        test::StandInTool bus(bin(), "dbus-send");
        model.window().revealFiles({a, b});
        const auto calls = bus.argLists();
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_GE(calls[0].size(), 2u);
        // A comma in a name cannot split the list.
        const std::string lib = "file://" + (home.path() / "lib").string();
        // The arguments are counted from the end: the method is third from last, then comes the
        // list. dbus-send splits an array at commas, so a comma in a path must be sent as %2C; the
        // space goes as %20.
        EXPECT_EQ(calls[0][calls[0].size() - 2], "array:string:" + lib + "/clip%2Cone.osv," + lib + "/clip%20two.osv");
        EXPECT_EQ(calls[0][calls[0].size() - 3], "org.freedesktop.FileManager1.ShowItems");
    }
    // Without a file manager on the bus, the folder opens.
    fs::remove(fs::path(bin()) / "dbus-send");
    test::StandInTool refusing(bin(), "dbus-send", "exit 1");
    test::StandInTool xdgOpen(bin(), "xdg-open");
    model.window().revealFiles({a});
    EXPECT_EQ(xdgOpen.argLists(), (std::vector<std::vector<std::string>>{{(home.path() / "lib").string()}}));
}


namespace {

// Settings of a run, as the run factory makes them, for the hand-off tests.
EngineSettings runSettings(const fs::path& folder) {
    return EngineSettings("rsync", "pilot", "1", folder / "staging", Ledger(folder / "ledger.json", ""),
                          CardHealthStore(folder / "card-health.json", Clock::system()), std::nullopt, std::nullopt, {},
                          "tag");
}

// One row of three clips, varied only in its stabilisation kind. The report's cases further down
// treat off as ready and rockSteady as not ready.
AvataSettings::Report report(AvataSettings::EIS::Kind eis) {
    AvataSettings::Report r{"TF256_AV2.1", "DJI Avata2", {}};
    AvataSettings::Row row;
    row.combo.eis.kind = eis;
    row.clips = 3;
    row.example = "DJI_0001.MP4";
    r.rows.push_back(row);
    return r;
}

}  // namespace

TEST_F(AppModelPanels, AFinishedRunHandsItsSetsAndClipsToTheQueues) {
    setPref("panorama_paused", true);
    setPref("gyroflow_paused", true);
    model.panorama().setUp();
    model.stabilize().setUp();
    EngineSettings settings = runSettings(home.path());
    // connect() fills in the callbacks of the settings, and the test then calls them in place of a
    // run.
    model.handOffs().connect(settings);

    // Panorama sets go straight to the queue, on the run's thread.
    const auto set = home.folder("lib/2025-06-14_103512-lake-pan");
    // Both folders exist and are empty, so the name decides: only the one ending in -pan is taken.
    // The queue is checked without runReady().
    settings.panoramasReady({set.string(), home.folder("lib/not-a-set").string()});
    ASSERT_EQ(model.panorama().queue().snapshot().size(), 1u);
    EXPECT_EQ(model.panorama().queue().snapshot()[0].name, "2025-06-14_103512-lake-pan");

    std::vector<std::string> clips;
    for (int i = 1; i <= 2; ++i)
        clips.push_back(home.file("clips/2026-11-01_10.00.0" + std::to_string(i) + "-av2.1.mp4", "clip").string());
    clips.push_back(home.file("clips/notes.txt", "words").string());

    // Without Gyroflow, or with automatic stabilising off, nothing is queued.
    settings.gyroflowReady(clips);
    queue.runReady();
    EXPECT_EQ(model.stabilize().queue().pending(), 0);
    // No refresh() follows: the hand-off finds the new program by itself when it comes.
    test::StandInTool gyroflow(bin(), "gyroflow", "echo 'Gyroflow v1.6.0'");
    setPref("gyroflow_auto", false);
    settings.gyroflowReady(clips);
    EXPECT_EQ(model.stabilize().queue().pending(), 0);

    // Switched on since the card started: read afresh, in the chosen styles.
    setPref("gyroflow_auto", true);
    setPref("gyroflow_style", "both");
    settings.gyroflowReady(clips);
    // notes.txt is in the list too and adds no job, so the count is 2 × 2 = 4.
    EXPECT_EQ(model.stabilize().queue().pending(), 4) << "two clips in two styles";
    EXPECT_FALSE(model.window().panelOpen()) << "the panel opens on the main queue";
    queue.runReady();
    EXPECT_TRUE(model.window().panelOpen());
    EXPECT_TRUE(model.window().stabilizePanel());
}

TEST_F(AppModelPanels, StudioFilesWaitAndOpenThePanel) {
    model.stabilize().setUp();
    EngineSettings settings = runSettings(home.path());
    model.handOffs().connect(settings);
    setPref("gyroflow_panel", false);
    settings.studioReady({"/lib/2026-11-17_09.31.02-av360.1.osv"});
    EXPECT_TRUE(model.stabilize().studioPending().empty()) << "the model changes on the main queue only";
    queue.runReady();
    EXPECT_EQ(model.stabilize().studioPending(), (std::vector<std::string>{"/lib/2026-11-17_09.31.02-av360.1.osv"}));
    // The panel follows the pilot's switch: a hand-off does not override it.
    EXPECT_FALSE(model.window().panelOpen());
    // The first file still waits from before. The second joins it, which gives 2, and with the
    // switch on the panel now opens.
    setPref("gyroflow_panel", true);
    settings.studioReady({"/lib/2026-11-17_09.35.40-av360.1.osv"});
    queue.runReady();
    EXPECT_EQ(model.stabilize().studioPending().size(), 2u);
    EXPECT_TRUE(model.window().panelOpen());
}

TEST_F(AppModelPanels, TheCameraSettingsReportOpensItsSheetOrIsLogged) {
    using Kind = AvataSettings::EIS::Kind;
    // Quiet holds the sheet back only when all clips are ready, and a log line then stands in for
    // it. A sheet already showing is not replaced; there the log line says where to find the
    // report.
    struct Case {
        const char* what;
        bool quiet;
        Kind eis;
        bool sheetShowing;
        bool opensSheet;
        std::string line;  // the log line after its time, empty for none
        std::string tag;
    };
    const Case cases[] = {
        {"not all ready", false, Kind::rockSteady, false, true, "", ""},
        {"all ready, not quiet", false, Kind::off, false, true, "", ""},
        {"all ready and quiet", true, Kind::off, false, false,
         "Avata 2 camera settings: every clip is Gyroflow-ready.", "ok"},
        {"quiet but not ready", true, Kind::rockSteady, false, true, "", ""},
        {"another sheet showing", false, Kind::rockSteady, true, false,
         "Avata 2 camera settings are ready to view: Settings ▸ Gyroflow ▸ Camera settings.", "info"},
    };
    for (const Case& c : cases) {
        // A fresh model and a preferences file named after the case, so that no sheet, log line or
        // quiet switch carries over from the case before.
        AppModel m(queue, true);
        m.prefs().use(JSONFileStore(home.path() / (std::string(c.what) + ".json")));
        ASSERT_TRUE(m.prefs().update([&](JSONObject& o) { o.set("avata_settings_quiet", c.quiet); }));
        if (c.sheetShowing) m.sheets().open(FirstRunDialog{FirstRunSheet::About{}}, [] {});
        EngineSettings settings = runSettings(home.path());
        m.handOffs().connect(settings);
        settings.avataSettingsReady(report(c.eis));
        EXPECT_FALSE(m.handOffs().lastAvataReport()) << c.what << ": the model changes on the main queue only";
        queue.runReady();
        ASSERT_TRUE(m.handOffs().lastAvataReport()) << c.what;
        EXPECT_EQ(m.handOffs().lastAvataReport()->card, "TF256_AV2.1") << c.what;
        const bool showsCamera =
            m.sheets().shown() && std::holds_alternative<FirstRunSheet::AvataSettings>(*m.sheets().shown());
        EXPECT_EQ(showsCamera, c.opensSheet) << c.what;
        if (c.line.empty()) {
            EXPECT_TRUE(m.log().empty()) << c.what;
        } else {
            ASSERT_FALSE(m.log().empty()) << c.what;
            EXPECT_TRUE(m.log().back().text.ends_with("] " + c.line)) << m.log().back().text;
            EXPECT_EQ(m.log().back().tag, c.tag) << c.what;
        }
    }
}

TEST_F(AppModelPanels, CameraSettingsOpenFromSettingsOnlyWithAReport) {
    model.handOffs().openAvataSettings();
    EXPECT_FALSE(model.sheets().shown()) << "no card has reported its camera settings yet";
    // Called directly, without a run or the queue. An arriving report can open the sheet itself,
    // so the sheet is closed before the test asks for it again; the report must outlast that
    // close.
    model.handOffs().avataSettingsArrived(report(AvataSettings::EIS::Kind::off));
    model.sheets().closeFirstRun();
    ASSERT_FALSE(model.sheets().shown());
    model.handOffs().openAvataSettings();
    ASSERT_TRUE(model.sheets().shown());
    EXPECT_TRUE(std::holds_alternative<FirstRunSheet::AvataSettings>(*model.sheets().shown()));
}

}  // namespace
}  // namespace ferrow
