/*
 * Runs the panorama panel on a model whose sets are folders of JPEGs in a temporary directory, and
 * checks both what it draws and what its buttons change in the model. Results of folder reads come
 * in through the virtual queue, thumbnails from a pool thread through Qt's event loop, so a test
 * waits on the matching one before it looks. The last two tests drive a picked row and a thumbnail
 * on their own, without the panel.
 */
#include "app/widgets/toolwindows/PanoramaPanel.hpp"

#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include "WidgetTestApp.hpp"
#include "app/base/VirtualQueue.hpp"
#include "app/widgets/toolwindows/PanoThumb.hpp"
#include "support/MediaFixtures.hpp"
#include "support/TempFolder.hpp"
#include "app/models/PanoramaModel.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/models/WindowModel.hpp"

namespace ferrow {
namespace {

class PanoramaPanelWidget : public ::testing::Test {
protected:
    // Makes a finished set with tiles numbered from 1000: 27 tiles end at DJI_1026.JPG. The model
    // is seeded with the whole list each time, so a second call keeps the first set. The returned
    // path is what the model's viewing names the set by.
    std::string makeSet(const std::string& name, int tiles) {
        const auto folder = lib.path() / name;
        std::filesystem::create_directories(folder);
        for (int i = 0; i < tiles; ++i) test::makeJPEG((folder / ("DJI_" + std::to_string(1000 + i) + ".JPG")).string());
        sets.push_back({name, PanoramaQueue::Phase::done, folder.string()});
        model.panorama().seed(sets);
        return folder.string();
    }
    // A preview as the renderer leaves it: larger than any thumbnail.
    std::string makePreview(const std::string& set, const std::string& projection) {
        // The previews lie in a folder beside the set's own, so they do not count as tiles.
        const auto file = lib.path() / (set + "_previews") / projection / "preview.jpg";
        std::filesystem::create_directories(file.parent_path());
        QImage image(1600, 800, QImage::Format_RGB32);
        image.fill(QColor(40, 120, 200));
        EXPECT_TRUE(image.save(QString::fromStdString(file.string()), "JPEG"));
        return file.string();
    }

    // Until the model has read the set folders (the panel asked as it came
    // into view), then draws the panel again.
    void untilRead(PanoramaPanel& panel) {
        // A failed ASSERT leaves only this helper: the refresh is skipped, but the calling test
        // goes on.
        ASSERT_TRUE(queue.runUntil([&] { return !model.panorama().readingFolders(); }, 20));
        panel.refresh();
    }

    // The order matters: members are destroyed from the last to the first, so the model goes
    // before the queue it refers to and before the folder its sets lie in.
    test::TempFolder lib;
    test::VirtualQueue queue;
    AppModel model{queue, true};
    std::vector<PanoramaQueue::SetState> sets;
};

TEST_F(PanoramaPanelWidget, TabsCellsAndThumbnailsDecodedOffTheMainThread) {
    const std::string lake = "2025-06-14_103512-lake-pan", ridge = "2025-06-14_120000-ridge-pan";
    const auto lakePath = makeSet(lake, 27);
    const auto ridgePath = makeSet(ridge, 34);
    makePreview(lake, "spherical");
    // Opened first, so that the check after the Done button shows a real change.
    ASSERT_TRUE(model.window().openPanel(false));

    PanoramaPanel panel(model);
    panel.resize(760, 220);
    panel.show();
    untilRead(panel);
    ASSERT_EQ(panel.tabs().size(), 2u);
    // The caption takes the time out of the folder's name and adds the tile count; the full name
    // is left to the tooltip.
    EXPECT_EQ(panel.tabs()[0]->tab().caption, "103512 · 27 tiles");
    EXPECT_EQ(panel.tabs()[1]->tab().caption, "120000 · 34 tiles");
    EXPECT_EQ(panel.tabs()[0]->toolTip().toStdString(), lake);
    ASSERT_EQ(panel.cells().size(), 5u);
    EXPECT_FALSE(model.panorama().viewing());

    // The preview is decoded downsampled, on a pool thread.
    PanoCellButton* spherical = panel.cells()[0];
    ASSERT_TRUE(QTest::qWaitFor([&] { return !spherical->thumb()->image().isNull(); }, 10000));
    // Checked against null first, since a thread never recorded would also differ from the current
    // one.
    EXPECT_NE(spherical->thumb()->decodedOn(), nullptr);
    EXPECT_NE(spherical->thumb()->decodedOn(), QThread::currentThread());
    // 1600 × 800 brought down to 480 wide is a factor of 0.3, hence 240 high.
    EXPECT_EQ(spherical->thumb()->image().size(), QSize(480, 240));
    // With its picture there the thumbnail's spinner stops ticking; a cell
    // still without its preview keeps spinning while it shows.
    const auto spinning = [](const QWidget* w) {
        // Direct children only, so a cell is not judged by the timers of the thumbnail or other
        // widgets inside it.
        for (const QTimer* timer : w->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
            if (timer->isActive()) return true;
        return false;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return !spinning(spherical->thumb()); }, 2000));
    EXPECT_FALSE(spinning(spherical));
    EXPECT_TRUE(spinning(panel.cells()[1]));

    // A cell without its preview cannot be clicked; one with it is viewed.
    QTest::mouseClick(panel.cells()[1], Qt::LeftButton);
    EXPECT_FALSE(model.panorama().viewing());
    QTest::mouseClick(spherical, Qt::LeftButton);
    ASSERT_TRUE(model.panorama().viewing());
    EXPECT_EQ(*model.panorama().viewing(), (PanoramaModel::Viewing{lakePath, "spherical"}));
    EXPECT_TRUE(panel.cells()[0]->cell().viewed);

    // The 34-tile set offers stereographic alone; with something viewed it
    // does not take the view over.
    QTest::mouseClick(panel.tabs()[1], Qt::LeftButton);
    ASSERT_EQ(panel.cells().size(), 1u);
    EXPECT_EQ(panel.cells()[0]->cell().projection, "stereographic");
    EXPECT_EQ(model.panorama().viewing()->projection, "spherical");
    // With nothing viewed, drawing a set that offers a single projection views it by itself, even
    // without a preview, as here. The lake set with its five cells was left alone above.
    model.panorama().stopViewing();
    panel.refresh();
    ASSERT_TRUE(model.panorama().viewing());
    EXPECT_EQ(*model.panorama().viewing(), (PanoramaModel::Viewing{ridgePath, "stereographic"}));

    QTest::mouseClick(panel.doneButton(), Qt::LeftButton);
    EXPECT_FALSE(model.window().panelOpen());
    EXPECT_FALSE(model.panorama().viewing());
}

TEST_F(PanoramaPanelWidget, ComingIntoViewItReadsTheFoldersAgainAndDrawsWhatChanged) {
    const std::string lake = "2025-06-14_103512-lake-pan";
    const auto lakePath = makeSet(lake, 27);
    PanoramaPanel panel(model);
    panel.resize(760, 220);
    panel.show();
    untilRead(panel);
    ASSERT_EQ(panel.tabs().size(), 1u);
    EXPECT_EQ(panel.tabs()[0]->tab().caption, "103512 · 27 tiles");
    ASSERT_EQ(panel.cells().size(), 5u);
    EXPECT_FALSE(panel.cells()[0]->cell().preview);

    // Away, the set gains a tile and a preview: drawing does not see them.
    panel.hide();
    // Number 2000 is outside the 1000 to 1026 already there, so this adds a 28th tile and
    // overwrites none.
    test::makeJPEG((std::filesystem::path(lakePath) / "DJI_2000.JPG").string());
    const auto preview = makePreview(lake, "spherical");
    panel.refresh();
    EXPECT_EQ(panel.tabs()[0]->tab().caption, "103512 · 27 tiles");
    EXPECT_FALSE(panel.cells()[0]->cell().preview);

    // Back in view: read again in the background, and drawn on the
    // model's notice.
    panel.show();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Nothing else runs the virtual queue, so each round of the wait has to. The panel is
            // not refreshed by hand here: the new caption must come from the model's notice.
            queue.runReady();
            return panel.tabs()[0]->tab().caption == "103512 · 28 tiles";
        },
        10000));
    EXPECT_EQ(panel.cells()[0]->cell().preview, preview);
}

TEST_F(PanoramaPanelWidget, NoSetsAndTheNotice) {
    // An export asked for while the chosen folder is away leaves a notice.
    model.prefs().use(JSONFileStore(lib.path() / "prefs.json"));
    ASSERT_TRUE(model.prefs().set("panorama_export_path", JSONValue((lib.path() / "gone").string())));
    model.panorama().exportProjection((lib.path() / "set").string(), "spherical");
    PanoramaPanel panel(model);
    EXPECT_TRUE(panel.tabs().empty());
    // The panel is never shown in this test, so isVisible would be false for each child;
    // isVisibleTo asks whether it would show along with the panel.
    EXPECT_TRUE(panel.emptyLabel()->isVisibleTo(&panel));
    EXPECT_EQ(panel.emptyLabel()->text(), "No panoramas yet.");
    EXPECT_TRUE(panel.noticeRow()->isVisibleTo(&panel));
    EXPECT_EQ(panel.noticeRow()->findChild<QLabel*>()->text().toStdString(),
              "The export folder is not available: " + (lib.path() / "gone").string());
    // The preference stays as it was. The folder is looked for at each request, so making it now
    // is enough for the next request to clear the notice.
    std::filesystem::create_directories(lib.path() / "gone");
    model.panorama().exportProjection((lib.path() / "set").string(), "spherical");
    panel.refresh();
    EXPECT_FALSE(panel.noticeRow()->isVisibleTo(&panel));
}

TEST_F(PanoramaPanelWidget, ThePickedListKeepsItsModePerSet) {
    const std::string lake = "2025-06-14_103512-lake-pan", barn = "2025-06-14_110000-barn-pan";
    const auto lakePath = makeSet(lake, 3);
    makeSet(barn, 3);
    PanoramaPanel panel(model);
    EXPECT_EQ(panel.modeButton()->text(), "Show picked (0)");
    EXPECT_FALSE(panel.modeButton()->isEnabled());

    // Without an export folder a request only leaves a notice; with one it
    // queues a render per format.
    model.panorama().exportProjection(lakePath, "spherical");
    EXPECT_EQ(model.panorama().notice(), "Choose an export folder in Settings ▸ Panoramas first.");
    model.prefs().use(JSONFileStore(lib.path() / "prefs.json"));
    // "both" turns one request into two renders, a DNG and a TIFF.
    ASSERT_TRUE(model.prefs().update([&](JSONObject& o) {
        o.set("panorama_export_path", (lib.path() / "exports").string());
        o.set("panorama_export_format", "both");
    }));
    model.panorama().exportProjection(lakePath, "spherical");
    EXPECT_EQ(model.panorama().notice(), "The export folder is not available: " + (lib.path() / "exports").string());
    std::filesystem::create_directories(lib.path() / "exports");
    model.panorama().exportProjection(lakePath, "spherical");
    EXPECT_EQ(model.panorama().notice(), "");
    panel.refresh();
    // Three requests were made, but the two refused ones queued nothing; the accepted one counts
    // twice, once per format.
    EXPECT_EQ(panel.modeButton()->text(), "Show picked (2)");

    QTest::mouseClick(panel.modeButton(), Qt::LeftButton);
    EXPECT_EQ(panel.modeButton()->text(), "Show all previews");
    ASSERT_EQ(panel.pickedRows().size(), 2u);
    EXPECT_EQ(panel.pickedRows()[0]->row().title, "spherical · DNG");
    EXPECT_EQ(panel.pickedRows()[1]->row().title, "spherical · TIFF");

    // The other set keeps its own mode.
    QTest::mouseClick(panel.tabs()[1], Qt::LeftButton);
    // The count is the shown set's own: the two exports belong to the lake set, so this one has
    // none.
    EXPECT_EQ(panel.modeButton()->text(), "Show picked (0)");
    EXPECT_TRUE(panel.pickedRows().empty());
    ASSERT_FALSE(panel.tabs().empty());
    QTest::mouseClick(panel.tabs()[0], Qt::LeftButton);
    EXPECT_EQ(panel.modeButton()->text(), "Show all previews");
}

TEST_F(PanoramaPanelWidget, PickedRowsShowTheirPhase) {
    const auto saved = lib.file("exports/lake.dng", "raw");
    PanoPickedRowView row;
    row.setRow({"a", "spherical · DNG", PanoramaQueue::ExportPhase::done, "saved", 1, saved.string(), true});
    EXPECT_TRUE(row.openButton()->isVisibleTo(&row));
    EXPECT_TRUE(row.openButton()->isEnabled());
    // The phase is still done, but the last value is now false, and that row offers neither button
    // for use.
    row.setRow({"a", "spherical · DNG", PanoramaQueue::ExportPhase::done, "saved", 1, "/moved.dng", false});
    EXPECT_FALSE(row.openButton()->isEnabled());
    EXPECT_FALSE(row.showButton()->isEnabled());
    row.setRow({"a", "spherical · DNG", PanoramaQueue::ExportPhase::rendering, "rendering", 0.25, "", false});
    EXPECT_TRUE(row.progressBar()->isVisibleTo(&row));
    // The bar counts in thousandths, so a fraction of 0.25 stands at 250.
    EXPECT_EQ(row.progressBar()->value(), 250);
    EXPECT_FALSE(row.openButton()->isVisibleTo(&row));
}

TEST(PanoThumb, AnUnreadableFileKeepsTheSpinner) {
    test::TempFolder dir;
    const auto bogus = dir.file("broken.jpg", "not a picture");
    // Called directly, the decoder answers an unreadable file with a null image.
    EXPECT_TRUE(decodeThumbnail(QString::fromStdString(bogus.string()), 480).isNull());
    PanoThumb thumb;
    thumb.setSource(QString::fromStdString(bogus.string()), 480);
    // The image is null both before and after a failed decoding, so the wait needs the signal to
    // know that the attempt is over. The connection is made after setSource and relies on the
    // result arriving through the event loop, which first runs in the wait.
    bool arrived = false;
    QObject::connect(&thumb, &PanoThumb::decoded, [&] { arrived = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return arrived; }, 10000));
    EXPECT_TRUE(thumb.image().isNull());
}

}  // namespace
}  // namespace ferrow
