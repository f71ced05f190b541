// The upload destination sheet in its sheet host, on each tab with a result
// line, and a sheet that has no view of its own yet.

#include <QApplication>
#include <QAbstractButton>
#include <QPushButton>
#include <QThread>

#include <algorithm>
#include <chrono>

#include "app/widgets/dialogs/FirstRunHost.hpp"
#include "app/widgets/dialogs/UploadDestinationDialog.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"
#include "app/owner/AppModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/base/MainQueue.hpp"
#include "gallery/Gallery.hpp"
#include "platform/FileSecretStore.hpp"
#include "support/TempFolder.hpp"

namespace {

using namespace ferrow;
namespace CT = DestinationConnectionTest;

// A main queue whose posted work runs with the main thread's events (the
// stored secrets arrive that way); timed work never runs: the pages only draw.
class StillQueue : public MainQueue {
public:
    void post(std::function<void()> work) override {
        QMetaObject::invokeMethod(qApp, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
    }
    void after(double, std::function<void()>) override {}
    TimePoint now() const override { return gallery::Context::now(); }
};

// Runs the main thread's events until the condition holds (5 s at most).
bool settle(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return true;
}

struct Sheet {
    test::TempFolder home;
    StillQueue queue;
    AppModel model{queue, true};
    FirstRunHost host{model};
    UploadDestinationDialog* dialog = nullptr;

    explicit Sheet(std::function<CT::Tested(const CT::Job&)> outcome, const char* prefs = "{}") {
        model.usePaths({.support = home.path()});
        (void)model.prefs().store().save(parseJSONObject(prefs).value());
        model.useSecrets(std::make_shared<FileSecretStore>(home / "secrets.json"));
        UploadDestinationDialog::Services services;
        services.runTest = std::move(outcome);
        services.openURL = [](const std::string&) {};
        UploadDestinationDialog::install(host, model, services);
        model.sheets().open(FirstRunSheet::Destination{}, nullptr);
        host.refresh();
        dialog = host.findChild<UploadDestinationDialog*>();
        settle([this] { return dialog->sheet().providersLoaded() && !dialog->sheet().loading(); });
    }
    void tab(const std::string& id) {
        host.findChild<QAbstractButton*>(QString::fromStdString("tab-" + id))->click();
        settle([] { return true; });
    }
    void test() {
        dialog->test();
        settle([this] { return !dialog->sheet().testing(); });
    }
    void shoot(gallery::Context& g, const std::string& name) {
        host.adjustSize();
        const int h = host.sizeHint().height();
        // The sheet's width, or more where its tabs' titles need it.
        const int w = std::max(520, host.minimumWidth());
        host.resize(w, h);
        // Drawn once, every child has its place (a hidden widget's children
        // are laid out when it is drawn), so the checks below look where the
        // picture shows the tab.
        (void)host.grab();
        gallery::Checks checks{.size = QSize(w, h)};
        // The chosen tab, filled with the tint at 35 %, over the sheet's background.
        if (const auto* selected = host.findChild<QAbstractButton*>(
                QString::fromStdString("tab-" + dialog->sheet().choice()))) {
            const QPoint at = selected->mapTo(&host, QPoint(4, selected->height() / 2));
            const ThemeColor over = Theme::system::windowBackground.blended(Theme::sky, 0.35);
            checks.pixels.push_back({at, toQColor(over)});
        }
        g.shoot(name, host, checks);
    }
};

}  // namespace

FERROW_GALLERY_PAGE(dialogs_destination) {
    {
        Sheet sheet(nullptr);
        sheet.shoot(g, "dialogs/destination-nothing-chosen");
    }
    {
        Sheet sheet([](const CT::Job&) {
            return CT::Tested{CT::readyText("a Linux disk (ext4)", 412'400'000'000), std::nullopt};
        });
        sheet.tab("folder");
        sheet.dialog->edit("folder", "/media/pilot/FOOTAGE/Ferrow");
        sheet.test();
        sheet.shoot(g, "dialogs/destination-folder");
    }
    {
        Sheet sheet([](const CT::Job&) {
            return CT::Tested{std::string("Connected — bucket reachable, write and delete both work."),
                              std::string("eu-central-1")};
        });
        sheet.tab("aws");
        sheet.dialog->edit("s3.bucket", "studio-footage");
        sheet.dialog->edit("s3.accessKey", "AKIAEXAMPLE0042");
        sheet.dialog->edit("secret", "not-a-real-secret");
        sheet.test();
        sheet.shoot(g, "dialogs/destination-amazon-s3");
    }
    {
        // The S3-compatible tab shows only for a stored custom service.
        Sheet sheet(nullptr, R"({"upload_method":"s3_custom","s3":{"access_key":"AK"}})");
        sheet.dialog->edit("s3.bucket", "footage");
        sheet.dialog->edit("preset", "Cloudflare R2");
        sheet.shoot(g, "dialogs/destination-s3-compatible");
    }
    {
        Sheet sheet([](const CT::Job&) { return CT::Tested{Error{0, "Fill in account."}, std::nullopt}; });
        sheet.tab("b2");
        sheet.dialog->edit("b2.bucket", "footage");
        sheet.test();
        sheet.shoot(g, "dialogs/destination-backblaze-b2");
    }
    {
        Sheet sheet([](const CT::Job&) {
            return CT::Tested{std::string("Connected — write, read-back and delete all work."), std::nullopt};
        });
        sheet.tab("other");
        sheet.dialog->edit("service", "webdav");
        sheet.dialog->edit("opt.url", "https://cloud.example.net/remote.php/dav/files/pilot/");
        sheet.dialog->edit("opt.user", "pilot");
        sheet.dialog->edit("opt.pass", "not-a-real-password");
        sheet.dialog->edit("location", "ferrow");
        sheet.test();
        sheet.shoot(g, "dialogs/destination-other-service");
    }
}

FERROW_GALLERY_PAGE(dialogs_plain_sheet) {
    test::TempFolder home;
    StillQueue queue;
    AppModel model{queue, true};
    model.usePaths({.support = home.path()});
    FirstRunHost host(model);
    model.sheets().open(FirstRunSheet::TimeSlate{}, nullptr);
    host.refresh();
    host.adjustSize();
    g.shoot("dialogs/sheet-without-a-view", host, {.size = QSize(720, host.sizeHint().height())});
}
