// The main window in the states the pilot sees: idle, one lane at each
// pass, four lanes, a failed lane, the status panel standing by, the open
// tray, a waiting question; and its pieces up close: the 2 × 2 preview,
// every drone glyph, the clock badges and the panorama render progress.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>

#include "app/widgets/dialogs/RunDialogHost.hpp"
#include "app/models/MainLayout.hpp"
#include "app/widgets/mainwindow/DroneGlyphWidget.hpp"
#include "app/widgets/mainwindow/IndicatorWidgets.hpp"
#include "app/widgets/mainwindow/MainWindow.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"
#include "app/widgets/mainwindow/SidePanels.hpp"
#include "gallery/Gallery.hpp"
#include "foundation/JSONFileStore.hpp"
#include "platform/ActiveLanes.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/PanoramaModel.hpp"
#include "app/models/PilotIDModel.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/models/SettingsModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/StorageModel.hpp"
#include "app/models/WindowModel.hpp"

namespace ferrow {
namespace {

// A main queue whose clock stands at the gallery's frozen "now". What is
// posted to it is kept and runs only when a picture waits for a background
// read (deliverUntil); timers never fire.
class FrozenQueue : public MainQueue {
public:
    // May be called from another thread, since the background read reports back this way. The lock
    // is released before the notify, so the woken waiter can take it at once.
    void post(std::function<void()> work) override {
        {
            const std::lock_guard hold(lock_);
            kept_.push_back(std::move(work));
        }
        posted_.notify_all();
    }
    // The work is dropped, not kept, so nothing delayed reaches deliverUntil either.
    void after(double, std::function<void()>) override {}
    TimePoint now() const override { return gallery::Context::now(); }
    // Runs what was posted, as it comes, until `done` holds; false when ten
    // seconds pass first.
    bool deliverUntil(const std::function<bool()>& done) {
        // Fixed once before the loop, so the limit spans the whole wait: batches that arrive one
        // after another do not extend it.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The condition is tested on the calling thread without the lock, before the first wait
        // and then after each full batch. If it already holds, nothing posted is run.
        while (!done()) {
            std::vector<std::function<void()>> work;
            {
                std::unique_lock hold(lock_);
                // Gives up only when the limit has passed and nothing is pending; work that is
                // already there is still run. The predicate also covers work posted before the
                // wait began, whose notification would otherwise be missed.
                if (!posted_.wait_until(hold, limit, [this] { return !kept_.empty(); })) return false;
                // Swapping takes the whole batch and leaves kept_ empty for the next one. The work
                // then runs outside the lock, because it may post again and std::mutex cannot be
                // locked twice by one thread.
                work.swap(kept_);
            }
            for (auto& w : work) w();
        }
        return true;
    }

private:
    // Guards kept_, which post and deliverUntil both touch.
    std::mutex lock_;
    std::condition_variable posted_;
    std::vector<std::function<void()>> kept_;
};

// A model with its own lane numbers, for one picture.
struct WindowScene {
    // The order of these members matters: the model is built with a reference to the queue and is
    // then handed a pointer to the numbers, so both must be declared before it and thereby be
    // destroyed after it.
    FrozenQueue queue;
    // The callback it is given ignores the delay and the work, so nothing scheduled through it
    // ever runs.
    ActiveLanes numbers{[](double, std::function<void()>) {}};
    AppModel model;

    WindowScene() : model(queue, true, hooks()) {
        model.lanes().useNumbers(&numbers);
        model.pilot().resolve(std::string("P-ALEX"));
        model.storage().showStagingMenu({{"Internal disk (default)", std::nullopt}, {"Choose Folder…", "__choose__"}},
                                        "Internal disk (default)");
        model.log().add("[14:29:51] Tools — rsync: /usr/bin/rsync  exiftool: /usr/bin/exiftool  ffprobe: /usr/bin/ffprobe",
                     "info");
    }
    static AppModel::Hooks hooks() {
        AppModel::Hooks h;
        // A fixed label, so the destination's name does not come from the machine that draws the
        // picture.
        h.destinationLabel = [] { return std::string("S3 · footage-archive"); };
        return h;
    }
    // Starts a lane at that step; `change` sets it up further.
    void lane(const std::string& card, int step, const std::string& model = "DJI Avata 2",
              const std::function<void(LaneState&)>& change = {}) {
        // The parameter called model hides the member, hence the explicit this. The card's text
        // serves as both arguments of start and is the key by which amendLane finds the lane
        // again.
        this->model.lanes().start(card, card);
        this->model.lanes().amendLane(card, [&](LaneState& l) {
            l.step = step;
            l.droneModel = model;
            l.hudCard = card;
            // Counted back from the frozen clock, so the session is 1 min 35 s old in every run.
            l.hudSessionStart = queue.now() - std::chrono::seconds(95);
            // Runs last, so a caller can override anything set above, including the step.
            if (change) change(l);
        });
    }
};

// A picture of a landscape, drawn in code, saved where the lanes find it.
std::string picture(const std::string& name, const QColor& sky, const QColor& ground) {
    // One folder serves all scenes and the name alone decides the file, so two different pictures
    // shown together need different names; a repeated name overwrites the earlier file.
    const QString dir = QDir::temp().filePath("ferrow-gallery-pictures");
    QDir().mkpath(dir);
    const QString path = dir + "/" + QString::fromStdString(name) + ".jpg";
    QImage image(360, 202, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, 202);
    g.setColorAt(0, sky);
    // The stops at 0.6 and 0.61 lie almost together, which makes a sharp horizon instead of a
    // blend: on 202 rows the sky ends near row 121 and the ground starts near row 123.
    g.setColorAt(0.6, sky.lighter(130));
    g.setColorAt(0.61, ground);
    g.setColorAt(1, ground.darker(150));
    p.fillRect(image.rect(), g);
    p.setBrush(QColor(255, 240, 200));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(280, 50), 18, 18);
    // Painting is finished before the image is written out.
    p.end();
    image.save(path, "JPEG", 85);
    return path.toStdString();
}

// The status panel's facts of a destination on the local network: an S3
// service probed a moment ago, the cache and kept-copy disks as last
// measured, and the card's history in a support folder of its own.
void liveFacts(WindowScene& s, const std::string& card) {
    const QString dir = QDir::temp().filePath("ferrow-gallery-support");
    QDir().mkpath(dir);
    // The paths must be set first, because both stores below build their file names from the
    // model's support folder.
    s.model.usePaths({.support = dir.toStdString()});
    // Points the preferences at a file in that folder before the update, so that the update is
    // written there and not to wherever they stood before.
    s.model.prefs().use(JSONFileStore(s.model.paths().support / "prefs.json"));
    (void)s.model.prefs().update([](JSONObject& o) {
        o.set("upload_method", "s3_custom");
        o.set("s3", JSONObject{{"endpoint", JSONValue("http://192.168.1.20:9000")}, {"bucket", JSONValue("footage-archive")}});
    });
    (void)JSONFileStore(s.model.paths().support / "card-health.json").update([&card](JSONObject& o) {
        // Filed under the card's own name, so the caller must pass the same name it gave the lane.
        // Setting the key replaces what an earlier run left in the folder for this card.
        o.set(card, JSONObject{{"p2_clean_streak", JSONValue(6)},
                               {"p2_ever_mismatch", JSONValue(false)},
                               {"p1_mbps_samples", JSONValue(JSONArray{JSONValue(112.0), JSONValue(118.4)})}});
    });
    const double now = std::chrono::duration<double>(s.queue.now().time_since_epoch()).count();
    // The probe is dated 3 s before the frozen now, in seconds since the epoch, and its host and
    // port repeat those of the endpoint set above. Change them together.
    s.model.status().probed(HUD::NASProbe{now - 3, true, 4.0, "192.168.1.20", 9000, false});
    s.model.storage().keepStagingRow(s.queue.now(), HUD::staging(412, 1000));
    s.model.storage().keepLocalRow(s.queue.now(), {"Tessoral (4120 GB free)", LocalCopy::HUDColor::green});
}

// Text and bar are separate fields that nothing here keeps in step: the 62% in the info line and
// the 0.62 of the fraction must be changed together. The same holds for the two functions below.
void passOne(LaneState& l) {
    l.p1Label = "Pass 1 — Copy to this computer  ▶";
    l.p1Info = "62%   118.4MB/s   ETA 0:00:41";
    l.overallLabel = "Overall: 7 of 12 files";
    l.p1Fraction = 0.62;
}
// Of pass one it sets only the fraction; the texts stay as passOne or the lane's start left them.
void passTwo(LaneState& l) {
    l.p1Fraction = 1;
    l.p2Label = "Comparing every file on this computer with the card…  42%";
    l.p2Fraction = 0.42;
}
// Builds on passTwo to fill the first bar, then replaces its label and its 0.42 with the finished
// state. The bars end at 1, 1 and 0.35.
void passThree(LaneState& l) {
    passTwo(l);
    l.p2Label = "✓ 0 deltas — copy verified";
    l.p2Fraction = 1;
    l.p3Info = "35%   41.2MB/s   ETA 0:03:10";
    l.p3OverallLabel = "Overall: 4 of 12 files";
    l.p3Fraction = 0.35;
}

// With `questions`, the window's question card holds the application's own
// question host, showing the model's question as the pilot sees it.
void shootWindow(gallery::Context& g, const std::string& name, WindowScene& scene,
                 std::vector<gallery::PixelCheck> pixels = {}, bool questions = false) {
    MainWindow window(scene.model, [] { return gallery::Context::now(); });
    RunDialogHost* host = nullptr;
    if (questions) {
        host = new RunDialogHost(scene.model, nullptr, [] { return gallery::Context::now(); });
        window.setQuestionHost(host);
        // Comes after the host is placed in the window; the check further down relies on the host
        // having built its view by then.
        host->sync();
    }
    window.refresh();
    // The card's health is read in the background: the picture waits for it.
    if (scene.model.status().readingCardHealth() &&
        !scene.queue.deliverUntil([&scene] { return !scene.model.status().readingCardHealth(); }))
        g.fail(name + ": the card's health was never read");
    window.applyLayout();
    // The width is fixed and the height follows the lanes and the log tray, so a scene must set
    // both before it is shot. Rounding up keeps a fractional height from cutting off the last row
    // of pixels.
    const QSize size(845,
                     int(std::ceil(MainLayout::contentHeight(scene.model.window().passesHeight(scene.model.lanes()), scene.model.window().logTrayOpen()))));
    window.resize(size);
    // Refreshed again because the background read may have changed the model and the window has a
    // new size since the first refresh.
    window.refresh();
    // A question is drawn with its form, never as an empty card.
    if (host && (!host->view() || host->view()->findChildren<QPushButton*>().isEmpty() ||
                 !window.view()->questionCard()->isAncestorOf(host)))
        g.fail(name + ": the question card holds no question");
    g.shoot(name, window, {.size = size, .pixels = std::move(pixels)});
}

}  // namespace
}  // namespace ferrow

using namespace ferrow;

FERROW_GALLERY_PAGE(mainwindow_idle) {
    WindowScene s;
    s.model.status().setText("Watching for cards…");
    s.model.status().clockLevel(0, "Last card: all clocks within 2 s.");
    // The window's background and the idle preview box's white.
    shootWindow(g, "mainwindow/idle", s,
                {{QPoint(5, 300), toQColor(Theme::system::windowBackground)},
                 {QPoint(100, 300), toQColor(Theme::system::controlBackground)}});
}

FERROW_GALLERY_PAGE(mainwindow_passes) {
    const char* names[] = {"mainwindow/pass-1", "mainwindow/pass-2", "mainwindow/pass-3"};
    for (int step = 1; step <= 3; ++step) {
        // A fresh scene for each step, so no log line, lane or status carries over from the
        // picture before.
        WindowScene s;
        s.lane("AVATA2_0412", step, "DJI Avata 2", [step](LaneState& l) {
            l.previewPath = picture("avata", QColor(90, 150, 220), QColor(70, 120, 60));
            l.previewCaption = "Preview — 1:30 into DJI_20260612_0003.MP4";
            l.hudLens = "Wide 155°";
            l.hudRouting = "single";
            // The stages are laid over each other in order. At step 3 passTwo runs twice, here and
            // inside passThree, which changes nothing because it only assigns fixed values.
            passOne(l);
            if (step >= 2) passTwo(l);
            if (step >= 3) passThree(l);
        });
        s.model.status().identified("fpv", "");
        s.model.status().runStarted("AVATA2_0412");
        s.model.settings().showStatusPanelUnsaved(step == 3);
        // Only the third picture turns the status panel on, so only it needs these facts. The
        // card's name matches the lane's, which ties the stored history to it.
        if (step == 3) liveFacts(s, "AVATA2_0412");
        s.model.status().setText(step == 1   ? "Copying AVATA2_0412 to this computer — 62%"
                                 : step == 2 ? "Please stand by — checking the copy of AVATA2_0412"
                                             : "Uploading AVATA2_0412 — 35%");
        s.model.log().add("[14:30:00] Pass " + std::to_string(step) + " started for AVATA2_0412", "info");
        shootWindow(g, names[step - 1], s);
    }
}

FERROW_GALLERY_PAGE(mainwindow_four_lanes) {
    WindowScene s;
    // Set before shootWindow, which asks this same window model for the height of the passes.
    s.model.window().setScreenHeight(1080);
    const struct {
        const char* card;
        int step;
        const char* model;
        QColor sky, ground;
    } cards[] = {{"AVATA2_0412", 3, "DJI Avata 2", QColor(90, 150, 220), QColor(70, 120, 60)},
                 {"MINI4_0077", 2, "DJI Mini 4 Pro", QColor(240, 160, 90), QColor(60, 60, 90)},
                 {"NEO_0003", 1, "DJI Neo", QColor(120, 200, 230), QColor(200, 190, 140)},
                 {"GOGGLES3_0019", 1, "DJI Goggles 3", QColor(40, 50, 90), QColor(30, 30, 40)}};
    for (const auto& c : cards) {
        s.lane(c.card, c.step, c.model, [&c](LaneState& l) {
            // The lane at pass 3 gets its picture in the other preview field, previewQuarter; the
            // lanes at passes 1 and 2 use previewPath. The suffix keeps the file names apart.
            if (c.step < 3) l.previewPath = picture(c.card, c.sky, c.ground);
            else l.previewQuarter = picture(std::string(c.card) + "-q", c.sky, c.ground);
            passOne(l);
            if (c.step >= 2) passTwo(l);
            if (c.step >= 3) passThree(l);
        });
    }
    // Must follow the loop, which has just given this lane a path. Lanes are numbered from 0 in
    // the order they were started, so 3 is GOGGLES3_0019.
    s.model.lanes().amend(3, [&](LaneState& l) { l.previewPath.clear(); });  // its picture has not come yet
    s.model.lanes().amend(2, [&](LaneState& l) { l.isFuji = false; });
    for (const auto& c : cards) s.model.status().runStarted(c.card);
    s.model.status().setText("4 cards working");
    shootWindow(g, "mainwindow/four-lanes", s);
}

FERROW_GALLERY_PAGE(mainwindow_failed) {
    WindowScene s;
    s.lane("AIR3_0101", 3, "DJI Air 3");
    s.lane("MINI4_0077", 2, "DJI Mini 4 Pro");
    // Starts from a normal third pass and then overrides it, so the first two bars stay full and
    // the overall count remains while the upload line shows the failure. The order matters:
    // passThree would overwrite the failure text.
    s.model.lanes().amend(0, [](LaneState& a) {
        passThree(a);
        a.p3Info = "✗ Upload failed — check log";
        a.p3Fraction = 0;
        a.finished = true;
    });
    // This lane fails at the comparison, and unlike the first it is not marked finished.
    s.model.lanes().amend(1, [](LaneState& b) {
        passTwo(b);
        b.p2Label = "✗ Copy mismatch — check log";
        b.p2Fraction = 0;
    });
    s.model.status().setText("✗ AIR3_0101 FAILED — do NOT format card");
    s.model.log().add("[14:29:58] AIR3_0101: upload of DJI_0007.MP4 failed: connection refused", "fail");
    // The level is in seconds: 1800 is the 30 min of the message.
    s.model.status().clockLevel(1800, "DJI Air 3 is 30 min behind.");
    shootWindow(g, "mainwindow/failed-lane", s);
}

FERROW_GALLERY_PAGE(mainwindow_standby) {
    WindowScene s;
    s.lane("OSMO_0002", 2, "DJI Osmo Pocket 3", [](LaneState& l) {
        passTwo(l);
        l.hudLens = "20mm";
        l.hudLensInferred = true;
    });
    s.model.status().identified("photographer", "");
    s.model.settings().showStatusPanelUnsaved(true);
    // Writes the card's history before shootWindow, which waits until the card's health has been
    // read.
    liveFacts(s, "OSMO_0002");
    s.model.status().clockChecked({"all clocks within 2 s", true});
    s.model.status().clockLevel(0, "");
    s.model.panorama().seed({{"SET_1", PanoramaQueue::Phase::done, "/cards/SET_1"},
                             {"SET_2", PanoramaQueue::Phase::rendering, "/cards/SET_2"}});
    s.model.status().setText("Please stand by — checking the copy of OSMO_0002");
    // Replaces the pilot that the scene's constructor resolved.
    s.model.pilot().resolve(std::string("root_000001"));  // read aloud: the underscore must show
    shootWindow(g, "mainwindow/standby-status-panel", s);
}

FERROW_GALLERY_PAGE(mainwindow_tray) {
    WindowScene s;
    s.lane("AVATA2_0412", 1);
    // Opened before the shot, because the window's height is computed from the tray's state.
    s.model.window().setLogTray(true);
    s.model.status().setText("Card detected — starting in 10s, press Snooze to cancel…");
    // The deadline lies 6.2 s ahead of a clock that stands still, out of the 10 s the status line
    // names, so the same time is left in every run.
    s.model.lanes().setGrace(s.queue.now() + std::chrono::milliseconds(6200), 10);
    // The five entries each carry a different level, the empty one included, so the tray shows
    // every style used on this page.
    s.model.log().add("[14:29:55] Card AVATA2_0412 detected", "ok");
    s.model.log().add("[14:29:56] Reading the card's DCIM folder…", "");
    s.model.log().add("[14:29:57] 12 clips, 3 photos, 1 panorama set", "warn");
    s.model.log().add("[14:29:58] Staging drive is almost full", "fail");
    s.model.log().add("[14:29:59] Mission details asked for", "info");
    shootWindow(g, "mainwindow/tray-open", s);
}

FERROW_GALLERY_PAGE(mainwindow_question) {
    WindowScene s;
    s.lane("AVATA2_0412", 1);
    // Asked before the shot, because the question host is synced from the model inside
    // shootWindow. The request gets the frozen clock, so its time does not run down while the
    // picture is made.
    s.model.lanes().ask(std::make_shared<DialogRequest>(question::Mission{}, 60, [] { return gallery::Context::now(); }));
    shootWindow(g, "mainwindow/question-overlay", s, {}, true);
}

FERROW_GALLERY_PAGE(mainwindow_inventory) {
    WindowScene s;
    CardInventory inv;
    inv.videos = {12, 18'400'000'000, 0};
    inv.srt = {12, 840'000, 0};
    inv.photos = {3, 36'000'000, 0};
    inv.panoTiles = {26, 210'000'000, 1};
    s.lane("AVATA2_0412", 0, "DJI Avata 2", [&inv](LaneState& l) {
        l.inventory = inv;
        // Only cardName gets the long text; the lane's key and its hudCard keep the short name.
        l.cardName = "AVATA2_0412_WITH_A_VERY_LONG_NAME_FROM_THE_FIELD";
    });
    shootWindow(g, "mainwindow/inventory", s);
}

FERROW_GALLERY_PAGE(mainwindow_quadrants) {
    WindowScene s;
    s.lane("A_CARD", 1, "DJI Avata 2",
           [](LaneState& l) { l.previewPath = picture("qa", QColor(90, 150, 220), QColor(70, 120, 60)); });
    // Left without a picture on purpose of contrast with A_CARD, so the box is drawn with one lane
    // that has a preview and one that has none.
    s.lane("B_CARD", 1);
    PreviewBox box;
    box.resize(435, 246);
    box.apply(PreviewRow::state(s.model.lanes(), s.model.status(), s.model.panorama(), s.model.settings()));
    g.shoot("mainwindow/quadrants-2x2", box, {.size = QSize(435, 246)});
}

FERROW_GALLERY_PAGE(mainwindow_glyphs) {
    const int cell = 70;
    QImage image(int(allDroneFamilies.size()) * cell, 110, QImage::Format_ARGB32);
    image.fill(toQColor(Theme::system::windowBackground));
    QPainter p(&image);
    for (std::size_t i = 0; i < allDroneFamilies.size(); ++i) {
        const double x = double(i) * cell;
        // Both drawings are centred in the 70-pixel cell: (70 − 46) / 2 = 12 for the large one and
        // (70 − 17) / 2 = 26.5 for the small one. Downwards they end at 54 and 81, and the name
        // fills 88 to 104 of the 110 rows.
        paintDroneDrawing(p, QRectF(x + 12, 8, 46, 46), allDroneFamilies[i], Theme::sky);
        paintDroneDrawing(p, QRectF(x + 26.5, 64, 17, 17), allDroneFamilies[i], Theme::sky.withOpacity(0.75));
        p.setPen(toQColor(Theme::system::secondaryText));
        p.setFont(QFont("DejaVu Sans", 8));
        p.drawText(QRectF(x, 88, cell, 16), Qt::AlignCenter, QString::fromUtf8(rawValue(allDroneFamilies[i]).data()));
    }
    p.end();
    g.shoot("mainwindow/drone-glyphs", image, {.size = image.size()});
}

FERROW_GALLERY_PAGE(mainwindow_clock_badges) {
    // Clock errors in seconds: none, 1 s, 2 min, 30 min and 12 h.
    const int errors[] = {0, 1, 120, 1800, 43200};
    QImage image(int(std::size(errors)) * 40, 30, QImage::Format_ARGB32);
    image.fill(toQColor(Theme::system::windowBackground));
    for (std::size_t i = 0; i < std::size(errors); ++i) {
        WindowScene s;
        s.model.status().clockLevel(errors[i], "");
        ClockBadgeWidget badge;
        badge.apply(Indicators::clockBadge(s.model.status()));
        // The painter lives for one turn of the loop only, since an image takes one active painter
        // at a time. The badges start at x = 10, 50, 90, 130 and 170 of the 200 pixels.
        QPainter p(&image);
        badge.render(&p, QPoint(int(i) * 40 + 10, 5));
    }
    g.shoot("mainwindow/clock-badges", image, {.size = image.size()});
}

FERROW_GALLERY_PAGE(mainwindow_panorama_progress) {
    using Phase = PanoramaQueue::ExportPhase;
    const char* names[] = {"mainwindow/panorama-none", "mainwindow/panorama-queued", "mainwindow/panorama-rendering",
                           "mainwindow/panorama-done"};
    // Matched to the names above by index, so the two lists must keep the same length and order.
    const std::vector<PanoramaQueue::ExportState> states[] = {
        {},
        {{"1", "SET_1", "Equirectangular", "dng", Phase::queued, 2, 0, ""}},
        {{"1", "SET_1", "Equirectangular", "dng", Phase::rendering, 0, 0.45, "Blending 14 of 26 tiles…"}},
        {{"1", "SET_1", "Equirectangular", "dng", Phase::done, 0, 1, "/home/pilot/Panoramas/SET_1-equirect.dng"},
         {"2", "SET_1", "Equirectangular", "tiff", Phase::done, 0, 1, "/home/pilot/Panoramas/SET_1-equirect.tif"}}};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        WindowScene s;
        s.model.panorama().view({"/cards/SET_1", "Equirectangular"});
        s.model.panorama().seed({}, states[i]);
        PanoramaProgress::Environment env;
        // Answers by file ending without touching the disk. In the last state the .dng therefore
        // counts as present and the .tif as gone, which puts both cases into one picture.
        env.exists = [](const std::string& p) { return p.ends_with(".dng"); };
        env.appName = [](const std::string& p) -> std::optional<std::string> {
            if (p.ends_with(".dng")) return "darktable";
            return std::nullopt;
        };
        PassesWidget passes;
        passes.resize(809, 190);
        // No lane is started in this scene, so the pass bars are computed from an empty lanes
        // model and only the panorama state differs between the pictures.
        passes.apply(PassBars::state(s.model.lanes(), s.model.status(), s.model.panorama(), s.model.sheets(),
                                     s.model.lanes().destinationName()),
                     PanoramaProgress::state(s.model.panorama(), s.model.lanes(), env), gallery::Context::now());
        g.shoot(names[i], passes, {.size = QSize(809, 190)});
    }
}
