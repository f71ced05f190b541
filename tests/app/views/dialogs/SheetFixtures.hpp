#pragma once
// What the sheets' widget tests and gallery pictures share: a model on
// virtual time, a host frame like the sheet host's, a photo of a time slate
// with its capture time, a small fleet and a camera-settings report.

#include <QApplication>
#include <QVBoxLayout>
#include <QThread>
#include <QWidget>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/owner/AppModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/base/VirtualQueue.hpp"
#include "foundation/ProcessRunner.hpp"
#include "support/MediaFixtures.hpp"
#include "support/QRSlate.hpp"

namespace ferrow::test {

// A model whose sheet is open, to see it close.
struct OpenSheetModel {
    VirtualQueue queue;
    AppModel model{queue, true};
    int closed = 0;

    explicit OpenSheetModel(const FirstRunDialog& dialog) {
        model.sheets().open(dialog, [this] { ++closed; });
    }
};

// Changes some of what the model's sheets call, keeping the rest.
template <class Edit>
void editActions(AppModel& model, Edit&& edit) {
    SheetActions actions = model.sheets().actions();
    edit(actions);
    model.sheets().connect(std::move(actions));
}

// The sheet as the host lays it out: 22 points around it, the width by id.
class HostFrame : public QWidget {
public:
    HostFrame(QWidget* sheet, int width) {
        setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(22, 22, 22, 22);
        layout->addWidget(sheet);
        setFixedWidth(width);
        settle();
    }
    // The height follows the content.
    int settle() {
        layout()->invalidate();
        layout()->activate();
        const int h = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width()) : sizeHint().height();
        setFixedHeight(h);
        return height();
    }
};

// Runs the Qt events until the condition holds (10 s at most).
inline bool eventuallyQt(const std::function<bool()>& condition, int ms = 10000) {
    for (int waited = 0; waited < ms; waited += 5) {
        QApplication::processEvents();
        if (condition()) return true;
        QThread::msleep(5);
    }
    return condition();
}

// A JPEG photo of a slate showing `payload`, whose capture time (without an
// offset of its own) is `dateTimeOriginal` ("2026:06:12 14:05:33").
inline std::string slatePhoto(const std::filesystem::path& folder, const std::string& payload,
                              const std::string& dateTimeOriginal, const std::string& model = "Avata 2") {
    const std::string pgm = (folder / "slate.pgm").string();
    static int taken = 0;
    char name[32];
    std::snprintf(name, sizeof name, "DJI_%04d.JPG", ++taken);
    const std::string jpg = (folder / name).string();
    writeQRPicture(pgm, {payload}, 8);
    const auto r = ProcessRunner::run(kFFmpeg, {"-nostdin", "-v", "error", "-i", pgm, "-q:v", "2", "-y", jpg}, 60);
    if (r.status != 0) throw std::runtime_error("ffmpeg failed: " + r.stderrText);
    exifWrite(jpg, {"-DateTimeOriginal=" + dateTimeOriginal, "-Make=DJI", "-Model=" + model});
    return jpg;
}

inline FleetDevice fleetUnit(const std::string& id, const std::string& name, const std::string& serial,
                             const std::string& lane) {
    FleetDevice d;
    d.id = id;
    d.name = name;
    d.keys = {{serial, id.substr(0, id.find('.')), id.substr(id.find('.') + 1), name, lane}};
    d.lane = lane;
    return d;
}

inline std::vector<FleetDevice> sampleFleet() {
    return {fleetUnit("a2.1", "Avata 2 (white)", "1581F6Z9C23A", "fpv"),
            fleetUnit("a2.2", "Avata 2 (orange)", "1581F6Z9C77B", "fpv"),
            fleetUnit("m4p.1", "Mini 4 Pro", "1581F5BKD22C", "pilot"),
            fleetUnit("o360.1", "Osmo 360", "OS360-44D1", "360"),
            fleetUnit("x5.1", "X5 camera", "IXE5-09", "photographer")};
}

// Two rows, 2 clips ready and 3 with RockSteady on; or 3 clips all ready.
inline AvataSettings::Report sampleReport(bool allOff) {
    using namespace AvataSettings;
    const Row ready{{{EIS::Kind::off, ""}, {FOV::Kind::normal, ""}, 3840, 2160, "50", true}, allOff ? 3 : 2, "DJI_0001.MP4"};
    const Row steady{{{EIS::Kind::rockSteady, ""}, {FOV::Kind::max, ""}, 2688, 1512, "", false}, 3, "DJI_0004.MP4"};
    Report report{"AVATA2_128.1", "Avata 2", {ready}};
    if (!allOff) report.rows.push_back(steady);
    return report;
}

}  // namespace ferrow::test
