/*
 * Checks what the panorama panel shows for a given model and choice. Each test writes tiles and
 * previews to a temporary library, seeds the model with sets and exports, lets the virtual queue
 * run the background reading, and then asks PanoramaPanelView::state for a fresh state to inspect.
 * The view draws from what the model has read and not from the disk, so the order matters: files
 * first, then the seed, then the wait. A test that skips the wait sees the panel as it is before
 * the folders are known.
 */
#include "app/views/toolwindows/PanoramaPanelState.hpp"

#include <gtest/gtest.h>

#include "app/base/VirtualQueue.hpp"
#include "support/MediaFixtures.hpp"
#include "support/TempFolder.hpp"
#include "app/models/PanoramaModel.hpp"

namespace ferrow {
namespace {

using Phase = PanoramaQueue::Phase;
using EP = PanoramaQueue::ExportPhase;

// Members are built in the order written, so paths, prefs and queue must stay above the model that
// is given them. No export folder is set in prefs, which the test of the notice relies on.
class PanoramaPanelTest : public ::testing::Test {
protected:
    // A set folder of JPEG tiles in the library; -1 tiles: no folder at all.
    std::string makeSet(const std::string& name, int tiles) {
        const auto folder = lib.path() / name;
        // Zero tiles makes an empty folder, which differs from -1, where the path does not exist.
        if (tiles >= 0) std::filesystem::create_directories(folder);
        for (int i = 0; i < tiles; ++i) test::makeJPEG((folder / ("DJI_" + std::to_string(1000 + i) + ".JPG")).string());
        return folder.string();
    }
    std::string makePreview(const std::string& set, const std::string& projection) {
        // Previews lie beside the set folder, not in it, so they do not add to its tile count. A
        // set "lake" has its spherical preview at lake_previews/spherical/preview.jpg.
        const auto file = lib.path() / (set + "_previews") / projection / "preview.jpg";
        std::filesystem::create_directories(file.parent_path());
        test::makeJPEG(file.string());
        return file.string();
    }
    PanoramaQueue::SetState set(const std::string& name, Phase phase = Phase::done) {
        // The path is formed whether or not a folder is there, so a test can list a set that is
        // missing from the disk by not calling makeSet.
        return {name, phase, (lib.path() / name).string()};
    }
    // Shows the sets and renders as the queue would, and waits until their
    // folders have been read in the background.
    void show(std::vector<PanoramaQueue::SetState> sets, std::vector<PanoramaQueue::ExportState> exports = {}) {
        // Seeding replaces the sets and exports listed before, so a second call must name whatever
        // should stay.
        panorama.seed(std::move(sets), std::move(exports));
        // A failed assertion here leaves only show, not the test that called it, so later checks
        // in that test may fail as well.
        ASSERT_TRUE(queue.runUntil([&] {
            // Ready once the model has an answer for each listed set. A missing folder must count
            // as an answer too, or the tests that list one would never get past this wait.
            for (const auto& set : panorama.sets())
                if (!panorama.folder(set.path)) return false;
            return true;
        }));
    }
    static PanoramaQueue::ExportState exportOf(const std::string& set, const std::string& projection,
                                               const std::string& format, EP phase, int position = 0,
                                               double progress = 0, const std::string& detail = "") {
        // The id joins set, projection and format, as in "lake|panini|dng", so two formats of one
        // projection are separate exports. The meaning of detail follows the phase: the saved
        // file's path when done, the reason when failed, a progress text while rendering.
        return {set + "|" + projection + "|" + format, set, projection, format, phase, position, progress, detail};
    }

    test::TempFolder lib;
    test::VirtualQueue queue;
    AppPaths paths;  // no support folder: nothing is stored
    PrefsModel prefs{paths};
    PanoramaModel panorama{queue, prefs, {}};
};

TEST_F(PanoramaPanelTest, TabCaptionsAndDots) {
    const std::string lake = "2025-06-14_103512-lake-pan";
    // The time is what follows the underscore in the third piece of the name. A known tile count
    // completes the caption; with a count of 0 the next piece, the place, stands in, as "barn"
    // does below.
    EXPECT_EQ(PanoramaPanelView::shortName(lake, 27), "103512 · 27 tiles");
    EXPECT_EQ(PanoramaPanelView::shortName("2025-06-14_110000-barn-pan", 0), "110000 · barn");
    EXPECT_EQ(PanoramaPanelView::shortName("2025-06-14_10.35.12-a3s.1-pan", 0), "10.35.12 · a3s.1");
    // Too few pieces to hold a date, a time and a place, so the name is shown whole and the count
    // is left out.
    EXPECT_EQ(PanoramaPanelView::shortName("lake-pan", 3), "lake-pan");
    EXPECT_EQ(PanoramaPanelView::shortName("a--b-c-d", 3), "a--b-c-d");  // empty pieces do not count

    // The tiles counted are those the model read; a set not read yet (or
    // gone) shows its place.
    makeSet(lake, 27);
    // The folder exists on disk already, but tabs come from the sets the model lists.
    EXPECT_EQ(PanoramaPanelView::state(panorama, {}).tabs.size(), 0u);
    // Seeded directly and not through show, because the queue must not run yet: this is the only
    // moment the unread state can be seen.
    panorama.seed({set(lake), set("2025-06-14_110000-barn-pan")});
    ASSERT_EQ(PanoramaPanelView::state(panorama, {}).tabs.size(), 2u);
    EXPECT_EQ(PanoramaPanelView::state(panorama, {}).tabs[0].caption, "103512 · lake") << "before the folder is read";
    EXPECT_TRUE(PanoramaPanelView::state(panorama, {}).cells.empty()) << "no cells until the folder is read";
    // After the reading the lake set has its 27 tiles. The barn set was never made on disk, so it
    // keeps its place name.
    show({set(lake), set("2025-06-14_110000-barn-pan")});
    const auto s = PanoramaPanelView::state(panorama, {});
    ASSERT_EQ(s.tabs.size(), 2u);
    EXPECT_EQ(s.tabs[0].caption, "103512 · 27 tiles");
    EXPECT_EQ(s.tabs[1].caption, "110000 · barn");

    EXPECT_EQ(PanoramaPanelView::color(Phase::queued), Theme::sky);
    EXPECT_EQ(PanoramaPanelView::color(Phase::rendering), Theme::renderGreen);
    EXPECT_EQ(PanoramaPanelView::color(Phase::done), Theme::renderGreen);
    EXPECT_EQ(PanoramaPanelView::color(Phase::failed), Theme::system::red);
    EXPECT_EQ(PanoramaPanelView::color(Phase::skipped), Theme::renderOrange);
}

TEST_F(PanoramaPanelTest, NoSetsNoModeRow) {
    // Refused for want of an export folder, which leaves a notice in the model. The panel passes
    // that notice on even though it has no set to show.
    panorama.exportProjection("/lib/set", "mercator");  // no export folder chosen
    const auto s = PanoramaPanelView::state(panorama, {});
    EXPECT_TRUE(s.tabs.empty());
    EXPECT_TRUE(s.empty);
    EXPECT_FALSE(s.current);
    EXPECT_TRUE(s.modeText.empty());
    EXPECT_TRUE(s.cells.empty());
    EXPECT_EQ(s.notice, "Choose an export folder in Settings ▸ Panoramas first.");
}

TEST_F(PanoramaPanelTest, TheSelectedSetIsCurrentWhileListed) {
    const std::string a = "2025-06-14_103512-lake-pan", b = "2025-06-14_110000-barn-pan";
    makeSet(a, 3);
    makeSet(b, 3);
    show({set(a), set(b, Phase::queued)});
    // The first part names the selected set and the second lists the sets that show their picked
    // renders instead of previews.
    PanoramaPanelChoice choice{b, {}};
    auto s = PanoramaPanelView::state(panorama, choice);
    ASSERT_EQ(s.tabs.size(), 2u);
    EXPECT_FALSE(s.tabs[0].current);
    EXPECT_TRUE(s.tabs[1].current);
    EXPECT_EQ(s.tabs[1].caption, "110000 · 3 tiles");
    EXPECT_EQ(s.tabs[1].dot, Theme::sky);

    // The choice itself is not changed when its set goes: state falls back to the first listed set
    // each time it is asked. That is why the same choice finds b again once the set returns.
    panorama.seed({set(a)});  // the chosen set left the list
    s = PanoramaPanelView::state(panorama, choice);
    EXPECT_EQ(s.current->name, a);
    EXPECT_TRUE(s.tabs[0].current);
    panorama.seed({set(a), set(b)});  // and came back
    EXPECT_EQ(PanoramaPanelView::state(panorama, choice).current->name, b);
}

TEST_F(PanoramaPanelTest, ProjectionsFollowTheTileCount) {
    const std::string big = "2025-06-14_120000-ridge-pan", edge = "2025-06-14_130000-field-pan";
    // The two sets lie on either side of the limit: 34 tiles leave stereographic alone, 33 still
    // offer the five others.
    makeSet(big, 34);
    makeSet(edge, 33);
    show({set(big), set(edge)});

    auto s = PanoramaPanelView::state(panorama, {big, {}});
    ASSERT_EQ(s.cells.size(), 1u);
    EXPECT_EQ(s.cells[0].projection, "stereographic");
    ASSERT_TRUE(s.viewNow);  // the only projection is viewed at once
    EXPECT_EQ(s.viewNow->setPath, (lib.path() / big).string());
    EXPECT_EQ(s.viewNow->projection, "stereographic");
    panorama.view({"/other/set", "mercator"});
    // Once something is being viewed, even from another set, the panel no longer asks to open the
    // only projection, so it does not take over the user's view.
    EXPECT_FALSE(PanoramaPanelView::state(panorama, {big, {}}).viewNow);

    s = PanoramaPanelView::state(panorama, {edge, {}});
    std::vector<std::string> names;
    for (const auto& c : s.cells) names.push_back(c.projection);
    EXPECT_EQ(names, (std::vector<std::string>{"spherical", "cylindrical", "mercator", "panini", "rectilinear"}));
    EXPECT_FALSE(s.viewNow);

    // A folder that cannot be listed counts no tiles: the full list.
    show({set("2025-06-14_140000-gone-pan")});
    // The missing folder could be mistaken for a large set if it gave no projections; a count of
    // zero falls on the small side of the limit.
    EXPECT_EQ(PanoramaPanelView::state(panorama, {}).cells.size(), 5u);
}

TEST_F(PanoramaPanelTest, PreviewCellsMarksAndTheViewedOne) {
    const std::string name = "2025-06-14_103512-lake-pan";
    const auto path = makeSet(name, 5);
    const auto spherical = makePreview(name, "spherical");
    makePreview(name, "mercator");
    // The viewed preview is matched by the set's full path and projection, whereas exports below
    // carry the set's name.
    panorama.view({path, "mercator"});
    show({set(name)}, {
                          exportOf("other-set", "spherical", "dng", EP::done),
                          exportOf(name, "mercator", "dng", EP::failed, 0, 0, "PanoVolo stopped"),
                          exportOf(name, "mercator", "tiff", EP::done, 0, 1, "/x.tiff"),
                          exportOf(name, "panini", "dng", EP::queued, 1),
                      });
    const auto s = PanoramaPanelView::state(panorama, {});
    ASSERT_EQ(s.cells.size(), 5u);
    EXPECT_EQ(s.modeText, "Click a preview to see it larger");
    // Four exports are listed, but one belongs to "other-set", so three are counted.
    EXPECT_EQ(s.modeButton, "Show picked (3)");
    EXPECT_TRUE(s.modeButtonEnabled);

    const auto& sph = s.cells[0];
    EXPECT_EQ(sph.preview, spherical);
    EXPECT_TRUE(sph.enabled);
    EXPECT_EQ(sph.tooltip, "Render spherical at full resolution");
    EXPECT_FALSE(sph.viewed);
    EXPECT_EQ(sph.mark, PanoCell::Mark::none);  // another set's export does not count
    EXPECT_FALSE(sph.tinted);

    const auto& cyl = s.cells[1];
    // Each cell follows its own preview file: the set's phase is done, yet cylindrical has no file
    // and so cannot be chosen.
    EXPECT_FALSE(cyl.preview);
    EXPECT_FALSE(cyl.enabled);
    EXPECT_EQ(cyl.tooltip, "Still rendering…");

    const auto& mer = s.cells[2];
    EXPECT_TRUE(mer.viewed);
    // The failed DNG is listed before the finished TIFF of the same projection, so the cell shows
    // the failure.
    EXPECT_EQ(mer.mark, PanoCell::Mark::failed);  // the first of its two exports
    EXPECT_TRUE(mer.tinted);
    EXPECT_EQ(s.cells[3].mark, PanoCell::Mark::waiting);
}

TEST_F(PanoramaPanelTest, PickedRendersInEveryPhase) {
    const std::string name = "2025-06-14_103512-lake-pan";
    makeSet(name, 5);
    show({set(name)});
    // An empty selection means the first set. Naming the set in the second part switches it to its
    // picked renders.
    PanoramaPanelChoice choice{"", {name}};

    // No exports: the list is empty and the way back stays open.
    auto s = PanoramaPanelView::state(panorama, choice);
    EXPECT_TRUE(s.picked);
    EXPECT_EQ(s.modeText, "Picked renders");
    EXPECT_EQ(s.modeButton, "Show all previews");
    EXPECT_TRUE(s.modeButtonEnabled);
    EXPECT_TRUE(s.rows.empty());
    EXPECT_TRUE(s.cells.empty());
    s = PanoramaPanelView::state(panorama, {});
    // With nothing picked the way in is closed, while the way back above stays open, so a user
    // whose list became empty is not stuck there.
    EXPECT_EQ(s.modeButton, "Show picked (0)");
    EXPECT_FALSE(s.modeButtonEnabled);

    // This file is really written, while moved.tiff below is only named. Both exports are done and
    // read "saved"; fileExists tells them apart.
    const auto saved = lib.file("exports/lake-spherical.dng", "raw");
    show({set(name)}, {
        exportOf(name, "spherical", "dng", EP::done, 0, 1, saved.string()),
        exportOf(name, "spherical", "tiff", EP::done, 0, 1, (lib.path() / "exports/moved.tiff").string()),
        exportOf(name, "mercator", "dng", EP::rendering, 0, 0.4, "Blending · 1:05 elapsed"),
        exportOf(name, "panini", "dng", EP::queued, 1),
        exportOf(name, "panini", "tiff", EP::queued, 2),
        exportOf(name, "rectilinear", "dng", EP::failed, 0, 0, "PanoVolo ran out of memory"),
    });
    // A second wait is needed because show waits for the set folders only, not for the check that
    // a saved render is still there.
    ASSERT_TRUE(queue.runUntil([&] { return panorama.renderExists(saved.string()); }));
    s = PanoramaPanelView::state(panorama, choice);
    ASSERT_EQ(s.rows.size(), 6u);
    // The text depends on the phase: a queued export gives its number in line and a failed one its
    // reason. A running export says only "rendering", with its fraction kept apart in progress.
    struct Want {
        const char* title;
        const char* text;
        bool exists;
    };
    const Want want[] = {
        {"spherical · DNG", "saved", true},          {"spherical · TIFF", "saved", false},
        {"mercator · DNG", "rendering", false},      {"panini · DNG", "number 1 in line", false},
        {"panini · TIFF", "number 2 in line", false}, {"rectilinear · DNG", "PanoVolo ran out of memory", false},
    };
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(s.rows[i].title, want[i].title);
        EXPECT_EQ(s.rows[i].text, want[i].text);
        EXPECT_EQ(s.rows[i].fileExists, want[i].exists) << want[i].title;
    }
    EXPECT_EQ(s.rows[0].file, saved.string());
    EXPECT_DOUBLE_EQ(s.rows[2].progress, 0.4);
}

TEST_F(PanoramaPanelTest, TheFoldersShowAsTheModelReadThemUntilItReadsAgain) {
    const std::string name = "2025-06-14_103512-lake-pan";
    makeSet(name, 27);
    const auto spherical = makePreview(name, "spherical");
    const auto saved = lib.file("exports/lake.dng", "raw");
    show({set(name)}, {exportOf(name, "spherical", "dng", EP::done, 0, 1, saved.string())});
    // The render must be known to exist before the first states are taken, since they are the
    // reference for the comparison after the files are gone.
    ASSERT_TRUE(queue.runUntil([&] { return panorama.renderExists(saved.string()); }));
    const PanoramaPanelChoice picked{"", {name}};
    const auto previews = PanoramaPanelView::state(panorama, {});
    ASSERT_EQ(previews.tabs.size(), 1u);
    EXPECT_EQ(previews.tabs[0].caption, "103512 · 27 tiles");
    ASSERT_EQ(previews.cells.size(), 5u);
    EXPECT_EQ(previews.cells[0].preview, spherical);
    const auto rows = PanoramaPanelView::state(panorama, picked).rows;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].fileExists);

    // The disk changes: a second preview is rendered, then the whole
    // library goes. Drawing reads none of it.
    makePreview(name, "mercator");
    std::filesystem::remove_all(lib.path());
    const auto drawn = PanoramaPanelView::state(panorama, {});
    EXPECT_EQ(drawn.tabs, previews.tabs);
    EXPECT_EQ(drawn.cells, previews.cells);
    EXPECT_EQ(PanoramaPanelView::state(panorama, picked).rows, rows);

    // The panel comes into view: the folders are read again in the
    // background, and the views show it after the model's notice.
    int notices = 0;
    // Listening starts before panelShown, so that a notice sent early in the reading is counted as
    // well.
    const auto listening = panorama.changes().listen([&] { ++notices; });
    panorama.panelShown();
    ASSERT_TRUE(queue.runUntil([&] { return !panorama.renderExists(saved.string()); }));
    // At least one, not exactly one: folders and saved renders may be reported separately.
    EXPECT_GE(notices, 1);
    const auto read = PanoramaPanelView::state(panorama, {});
    ASSERT_EQ(read.tabs.size(), 1u);
    // The folder is gone and counts no tiles, so the caption returns to the place, and the five
    // projections of a small set remain without previews.
    EXPECT_EQ(read.tabs[0].caption, "103512 · lake");
    ASSERT_EQ(read.cells.size(), 5u);
    for (const auto& cell : read.cells) EXPECT_FALSE(cell.preview) << cell.projection;
    // The row stays because exports are held by the model and not found on disk; only its
    // fileExists changes.
    ASSERT_EQ(PanoramaPanelView::state(panorama, picked).rows.size(), 1u);
    EXPECT_FALSE(PanoramaPanelView::state(panorama, picked).rows[0].fileExists);
}

}  // namespace
}  // namespace ferrow
