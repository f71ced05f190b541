// The panorama panel over sets of JPEG tiles: the previews of a set with one
// viewed, the picked renders in every phase, a large set with its one
// projection, and the empty panel with a notice.

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QCoreApplication>
#include <QDeadlineTimer>

#include "app/widgets/mainwindow/QtTheme.hpp"
#include "app/base/VirtualQueue.hpp"
#include "app/widgets/toolwindows/PanoThumb.hpp"
#include "app/widgets/toolwindows/PanoramaPanel.hpp"
#include "gallery/Gallery.hpp"
#include "support/MediaFixtures.hpp"
#include "support/TempFolder.hpp"
#include "app/models/PanoramaModel.hpp"

namespace {

using namespace ferrow;

std::string makeSet(const test::TempFolder& lib, std::vector<PanoramaQueue::SetState>& sets, const std::string& name,
                    int tiles, PanoramaQueue::Phase phase) {
    const auto folder = lib.path() / name;
    std::filesystem::create_directories(folder);
    for (int i = 0; i < tiles; ++i) test::makeJPEG((folder / ("DJI_" + std::to_string(1000 + i) + ".JPG")).string());
    sets.push_back({name, phase, folder.string()});
    return folder.string();
}

// A wide picture standing in for a rendered preview: sky over hills.
void makePreview(const test::TempFolder& lib, const std::string& set, const std::string& projection, int hue) {
    const auto file = lib.path() / (set + "_previews") / projection / "preview.jpg";
    std::filesystem::create_directories(file.parent_path());
    QImage image(1200, 600, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 600);
    sky.setColorAt(0, QColor::fromHsv(hue, 120, 240));
    sky.setColorAt(1, QColor::fromHsv(hue, 40, 255));
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor(60, 110, 60));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRect(-200, 380, 900, 500));
    p.drawEllipse(QRect(500, 420, 1000, 500));
    p.end();
    image.save(QString::fromStdString(file.string()), "JPEG");
}

// Until every preview of the row has been decoded (at most 10 s).
void waitForThumbs(PanoramaPanel& panel) {
    const QDeadlineTimer deadline(10000);
    const auto ready = [&] {
        for (auto* cell : panel.cells())
            if (cell->cell().preview && cell->thumb()->image().isNull()) return false;
        return true;
    };
    while (!ready() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

FERROW_GALLERY_PAGE(toolwindows_panorama) {
    test::TempFolder lib;
    test::VirtualQueue queue;
    AppModel model(queue, true);
    const std::string lake = "2025-06-14_103512-lake-pan";
    std::vector<PanoramaQueue::SetState> sets;
    const auto lakePath = makeSet(lib, sets, lake, 27, PanoramaQueue::Phase::done);
    makeSet(lib, sets, "2025-06-14_111040-barn-pan", 9, PanoramaQueue::Phase::rendering);
    const std::string ridge = "2025-06-14_120000-ridge-pan";
    makeSet(lib, sets, ridge, 34, PanoramaQueue::Phase::queued);
    makeSet(lib, sets, "2025-06-14_124500-quarry-pan", 0, PanoramaQueue::Phase::failed);
    makePreview(lib, lake, "spherical", 210);
    makePreview(lib, lake, "cylindrical", 200);
    makePreview(lib, lake, "mercator", 190);
    makePreview(lib, lake, "panini", 220);
    model.panorama().view({lakePath, "cylindrical"});

    const auto saved = lib.file("exports/lake-spherical.dng", "raw").string();
    const std::vector<PanoramaQueue::ExportState> exports = {
        {"1", lake, "spherical", "dng", PanoramaQueue::ExportPhase::done, 0, 1, saved},
        {"2", lake, "cylindrical", "dng", PanoramaQueue::ExportPhase::rendering, 0, 0.4, "Blending · 2:05 elapsed"},
        {"3", lake, "mercator", "dng", PanoramaQueue::ExportPhase::queued, 1, 0, ""},
        {"4", lake, "mercator", "tiff", PanoramaQueue::ExportPhase::queued, 2, 0, ""},
        {"5", lake, "panini", "dng", PanoramaQueue::ExportPhase::failed, 0, 0, "PanoVolo ran out of memory"},
    };

    // The sets and renders as if the queue held them; their folders are
    // read in the background.
    model.panorama().seed(sets, exports);
    if (!queue.runUntil([&] { return model.panorama().folders().sets.size() == sets.size(); }, 20))
        g.fail("the set folders were not read");

    PanoramaPanel panel(model);
    panel.resize(760, 200);
    panel.setAttribute(Qt::WA_DontShowOnScreen, true);
    panel.show();  // laid out, so that the cells have their places
    waitForThumbs(panel);
    // The viewed cell lies on the stronger sky tint.
    g.shoot("toolwindows/panorama-previews", panel,
            {.size = QSize(760, 200),
             .pixels = {{panel.cells()[1]->mapTo(&panel, QPoint(2, 60)),
                         toQColor(Theme::sky.blended(Theme::system::windowBackground, 0.65))}}});

    panel.modeButton()->click();
    g.shoot("toolwindows/panorama-picked", panel, {.size = QSize(760, 200)});
    panel.modeButton()->click();

    panel.tabs()[2]->click();  // 34 tiles: stereographic alone
    waitForThumbs(panel);
    g.shoot("toolwindows/panorama-stereographic", panel, {.size = QSize(760, 200)});

    AppModel empty(queue, true);
    empty.panorama().exportProjection(lakePath, "cylindrical");  // no export folder chosen yet
    PanoramaPanel nothing(empty);
    nothing.resize(760, 90);
    g.shoot("toolwindows/panorama-empty", nothing, {.size = QSize(760, 90)});
}
