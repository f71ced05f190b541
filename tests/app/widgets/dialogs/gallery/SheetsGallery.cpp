// The app-level sheets in their main states, laid out as the sheet host
// lays them out (22 points around, the width by sheet).

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <cstdlib>

#include "app/views/dialogs/SheetFixtures.hpp"
#include "app/widgets/dialogs/AboutSheet.hpp"
#include "app/widgets/dialogs/CameraSettingsSheet.hpp"
#include "app/widgets/dialogs/CardPermissionSheet.hpp"
#include "app/widgets/dialogs/ClockMeasurementSheet.hpp"
#include "app/widgets/dialogs/DeliverySheet.hpp"
#include "app/widgets/dialogs/FolderCardSheet.hpp"
#include "app/widgets/dialogs/LaneVerificationSheet.hpp"
#include "app/widgets/dialogs/LocalCopySheet.hpp"
#include "app/widgets/dialogs/TimeSlateSheet.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"
#include "gallery/Gallery.hpp"
#include "support/TempFolder.hpp"
#include "app/models/PilotIDModel.hpp"
#include "app/models/SheetsModel.hpp"

namespace {

using namespace ferrow;
using test::HostFrame;
using test::OpenSheetModel;

// Shoots the sheet in its host frame; checks the width and the background
// in the top-left corner.
void shootSheet(gallery::Context& g, const std::string& name, QWidget* sheet, int width) {
    // The frame lives only for this call, and no page touches its sheet again afterwards. Keep it
    // so when adding a picture: make a new sheet for each shot.
    HostFrame frame(sheet, width);
    frame.show();
    frame.settle();
    // The height is read from the settled frame itself, so it follows the content and only the
    // width is held to a fixed number.
    g.shoot(name, frame,
            {.size = QSize(width, frame.height()),
             .pixels = {{QPoint(4, 4), toQColor(Theme::system::windowBackground)}}});
}

// The zone a page draws in; the earlier one comes back when the page ends.
class ZoneForPage {
public:
    explicit ZoneForPage(const char* zone) {
        // The old value is copied into a string before setenv, which may invalidate the pointer
        // that getenv returned.
        if (const char* old = std::getenv("TZ")) before_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // A zone that was not set before is removed again rather than set to an empty text, which the
    // C library does not treat as the same thing. The tzset call makes the library read the
    // variable anew; without it, later local times could still use the page's zone.
    ~ZoneForPage() {
        if (before_) ::setenv("TZ", before_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when TZ was not set at all, which is different from set but empty.
    std::optional<std::string> before_;
};

// Finds a button at any depth by its exact text. The pages click the result directly, so a changed
// caption in a sheet must be changed in the calls here as well.
QPushButton* button(QWidget& sheet, const QString& text) {
    for (auto* b : sheet.findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

}  // namespace

FERROW_GALLERY_PAGE(sheets_lanes) {
    OpenSheetModel m(FirstRunSheet::LaneVerify{false});
    // The actions are in place before the sheet is made, so whatever it asks for while being built
    // already gets these answers.
    test::editActions(m.model, [&](SheetActions& a) { a.fleetDevices = [] { return test::sampleFleet(); }; });
    test::editActions(m.model, [&](SheetActions& a) {
        a.seenSerials = [] { return std::set<std::string>{"1581F6Z9C23A", "1581F5BKD22C", "OS360-44D1"}; };
    });
    shootSheet(g, "dialogs/sheets/lanes", new LaneVerificationSheet(m.model, *m.model.sheets().shown()), 640);

    // No actions are edited on this model, so the sheet is drawn without the sample fleet and
    // without seen serials.
    OpenSheetModel none(FirstRunSheet::LaneVerify{true});
    shootSheet(g, "dialogs/sheets/lanes-empty", new LaneVerificationSheet(none.model, *none.model.sheets().shown()),
               640);
}

FERROW_GALLERY_PAGE(sheets_foldercard) {
    test::TempFolder t;
    t.folder("storage");
    t.file("Trip/DCIM/100MEDIA/DJI_0001.MP4", "clip");
    // The name has the form of an iCloud placeholder, a leading dot and the ending .icloud, which
    // stands for a file whose content is not on the disk. It gives the Trip folder one clip that
    // is present and one that is not.
    t.file("Trip/DCIM/100MEDIA/.DJI_0002.MP4.icloud", "stub");
    // A clip with no DCIM folder above it, for the picture of a folder that does not look like a
    // card.
    t.file("Loose/clip.MP4", "clip");
    OpenSheetModel m(FirstRunSheet::FolderCard{});
    // A local copy that the page changes step by step. A change reaches the model only with the
    // next connect(a), so each new action below is followed by one before a sheet needs it.
    SheetActions a = m.model.sheets().actions();
    a.folderCardKnownNames = [] { return std::vector<std::string>{"FLD_PC.1", "FLD_PC.2"}; };
    a.folderCardProtected = [&t] { return std::vector<std::filesystem::path>{t / "storage"}; };

    // The mounted drives' names not read yet: the sheet says so and waits.
    a.folderCardMountedNames = [](std::function<void(std::vector<std::string>)>) {};
    m.model.sheets().connect(a);
    shootSheet(g, "dialogs/sheets/foldercard-reading", new FolderCardSheet(m.model, *m.model.sheets().shown()), 520);

    // Answers at once, inside the call, so this picture needs no run of the queue.
    a.folderCardMountedNames = [](std::function<void(std::vector<std::string>)> done) { done({"SD_128.3"}); };
    m.model.sheets().connect(a);
    shootSheet(g, "dialogs/sheets/foldercard", new FolderCardSheet(m.model, *m.model.sheets().shown()), 520);

    std::string next;
    // Holds a reference to the variable, not its value, so one connected action can give each
    // sheet another folder. The path must therefore be assigned before choose() is called.
    a.choose = [&next](const ChooseRequest&) { return std::optional<std::string>(next); };
    {
        // This connects the chooser for the two blocks after this one as well; they make their
        // sheets on the same model and do not connect again.
        m.model.sheets().connect(a);
        auto* sheet = new FolderCardSheet(m.model, *m.model.sheets().shown());
        next = (t / "Trip").string();
        sheet->choose();
        // The comma runs the queue's ready work first and then tests the state, on every round.
        // Without runReady the posted results of the scan would stay in the queue and the wait
        // could not succeed.
        test::eventuallyQt([&m, sheet] { return m.queue.runReady(), !sheet->state().scanning; });
        shootSheet(g, "dialogs/sheets/foldercard-cloud", sheet, 520);
    }
    {
        auto* sheet = new FolderCardSheet(m.model, *m.model.sheets().shown());
        next = (t / "Loose").string();
        sheet->choose();
        test::eventuallyQt([&m, sheet] { return m.queue.runReady(), !sheet->state().scanning; });
        // Differs from the known name FLD_PC.1 only in upper and lower case, so the picture
        // depends on names being compared without regard to case.
        sheet->findChild<QLineEdit*>("name")->setText("fld_pc.1");
        shootSheet(g, "dialogs/sheets/foldercard-nodcim-known", sheet, 520);
    }
    {
        auto* sheet = new FolderCardSheet(m.model, *m.model.sheets().shown());
        // The very folder that folderCardProtected returns, so the choice itself is what gets
        // refused.
        next = (t / "storage").string();
        sheet->choose();
        test::eventuallyQt([&m, sheet] { return m.queue.runReady(), !sheet->state().scanning; });
        // Breaks several habits of a card name at once: it starts with a dot, contains spaces and
        // is 18 characters long.
        sheet->findChild<QLineEdit*>("name")->setText(".SD_128.3 too long");
        shootSheet(g, "dialogs/sheets/foldercard-refused", sheet, 520);
    }
}

FERROW_GALLERY_PAGE(sheets_delivery) {
    test::TempFolder t;
    OpenSheetModel empty(FirstRunSheet::Delivery{});
    shootSheet(g, "dialogs/sheets/delivery-empty", new DeliverySheet(empty.model, *empty.model.sheets().shown()), 520);

    t.file("area/a/DCIM/100MEDIA/DJI_0001.MP4", std::string(2000, 'a'));
    // Not part of the recorded footage: this is the file that makes the store refuse the first
    // copy further down.
    t.file("area/a/notes.txt", "mine");
    t.file("area/b/DCIM/100MEDIA/DJI_0002.MP4", std::string(3000, 'b'));
    auto store = DeliveryPending::inMemory();
    // The earlier of the two times belongs to the copy with the extra file. The clicks below rely
    // on this order, since they address the copies as delivered:1 and delivered:2. The second
    // record leaves its third text empty, so the list shows a copy with that text and one without.
    store->record({"AVATA2_128.1", "2026-06-11", "Harbour Survey", t / "area/a", t / "area", "d", "Bucket ferrow"},
                  "2026-06-11T18:00:00");
    store->record({"SD_64.2", "2026-06-12", "", t / "area/b", t / "area", "d", "Bucket ferrow"}, "2026-06-12T09:00:00");
    OpenSheetModel m(FirstRunSheet::Delivery{});
    test::editActions(m.model, [&](SheetActions& a) { a.delivery = store; });
    test::editActions(m.model, [&](SheetActions& a) {
        // Reports no error and touches nothing, so drawing this page moves no file to the
        // desktop's trash.
        a.trash = [](const std::filesystem::path&) -> std::optional<std::string> { return std::nullopt; };
    });
    {
        auto* sheet = new DeliverySheet(m.model, *m.model.sheets().shown());
        shootSheet(g, "dialogs/sheets/delivery", sheet, 520);
    }
    {
        auto* sheet = new DeliverySheet(m.model, *m.model.sheets().shown());
        // The store refuses the older copy (a file it did not put there),
        // then the pilot asks about the other.
        sheet->findChild<QPushButton*>("delivered:1")->click();
        // Looked up only now, after the click on the first copy, because the answer belongs to the
        // question which that click brings up.
        button(*sheet, "Yes, it was delivered")->click();
        // Left unanswered on purpose of the picture: the question for the second copy is still
        // open when the sheet is shot.
        sheet->findChild<QPushButton*>("delivered:2")->click();
        // Lets events queued by the clicks run before the frame takes its measure.
        QApplication::processEvents();
        shootSheet(g, "dialogs/sheets/delivery-confirm", sheet, 520);
    }
}

FERROW_GALLERY_PAGE(sheets_local) {
    OpenSheetModel first(FirstRunSheet::LocalCopy{true});
    test::editActions(first.model, [&](SheetActions& a) {
        a.localCopyFolder = [] { return std::string("/home/pilot/Videos/Ferrow"); };
    });
    shootSheet(g, "dialogs/sheets/local-firstrun", new LocalCopySheet(first.model, *first.model.sheets().shown()), 520);

    OpenSheetModel later(FirstRunSheet::LocalCopy{false});
    SheetActions a = later.model.sheets().actions();
    a.localRepoSettings = [] { return LocalRepoSettings{true, "/media/pilot/T7/Ferrow"}; };
    // Reports no problem without looking at the disk, since the paths used here need not exist on
    // the machine that draws the page.
    a.probeWritable = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    a.choose = [](const ChooseRequest&) { return std::optional<std::string>("/media/pilot/Archive/Ferrow"); };
    later.model.sheets().connect(a);
    auto* sheet = new LocalCopySheet(later.model, *later.model.sheets().shown());
    sheet->choose();
    // Saving comes after choose(), so the sheet holds a folder, Archive, that differs from the
    // stored one on T7. The check of the new folder runs through the queue, which is why the wait
    // follows.
    button(*sheet, "Save")->click();
    test::eventuallyQt([&later, sheet] { return later.queue.runReady(), !sheet->probing(); });
    // The field is looked up only once probing has ended; findChild returns null for a field that
    // does not exist yet.
    sheet->findChild<QLineEdit*>("phrase")->setText("stop saving");
    shootSheet(g, "dialogs/sheets/local-confirm", sheet, 520);

    OpenSheetModel refused(FirstRunSheet::LocalCopy{false});
    test::editActions(refused.model, [&](SheetActions& a) {
        a.localRepoSettings = [] { return LocalRepoSettings{false, std::nullopt}; };
    });
    auto* r = new LocalCopySheet(refused.model, *refused.model.sheets().shown());
    // Switched on while the settings hold no folder and none is chosen, so Save has nowhere to
    // save to. The refusal is drawn right after the click, with no run of the queue.
    r->findChild<QCheckBox*>("on")->setChecked(true);
    button(*r, "Save")->click();
    shootSheet(g, "dialogs/sheets/local-refused", r, 520);
}

FERROW_GALLERY_PAGE(sheets_about) {
    OpenSheetModel m(FirstRunSheet::About{});
    m.model.pilot().resolve(std::string("PLT-7K2Q"));
    SheetActions a = m.model.sheets().actions();
    // Fixed texts for the folders and the upload line keep the picture the same on every machine.
    a.logsFolder = [] { return std::string("/home/pilot/.local/state/ferrow/logs"); };
    a.uploadSummary = [] { return std::string("S3 \u00b7 footage-bucket/ferrow"); };
    a.stagingRoot = [] { return std::string("/media/pilot/T7/Ferrow/.ferrow-staging"); };
    a.localRepoSettings = [] { return LocalRepoSettings{true, "/media/pilot/T7/Ferrow"}; };
    m.model.sheets().connect(a);
    shootSheet(g, "dialogs/sheets/about", new AboutSheet(m.model, *m.model.sheets().shown()), 520);
}

FERROW_GALLERY_PAGE(sheets_measure) {
    OpenSheetModel m(FirstRunSheet::MeasureClock{});
    shootSheet(g, "dialogs/sheets/measure", new ClockMeasurementSheet(m.model, *m.model.sheets().shown()), 520);

    test::TempFolder t;
    // A named variable, because the zone lasts only as long as the object: an unnamed one would
    // restore the old zone at the end of this statement. It is set before the photo is made and
    // read.
    const ZoneForPage utc("UTC");
    // The slate shows 14:05:30 UTC and the camera's own time says 14:05:33, so the camera runs 3
    // seconds ahead. The camera's text names no zone; taken as Berlin summer time it would mean
    // 12:05:33 UTC, and the difference would be almost two hours.
    const std::string photo = test::slatePhoto(t.path(), "2026-06-12T14:05:30.000Z", "2026:06:12 14:05:33");
    test::editActions(m.model, [&](SheetActions& a) {
        a.choose = [photo](const ChooseRequest&) { return std::optional<std::string>(photo); };
    });
    test::editActions(m.model, [&](SheetActions& a) {
        a.exiftool = [] { return std::optional<std::string>(test::kExifTool); };
    });
    auto* sheet = new ClockMeasurementSheet(m.model, *m.model.sheets().shown());
    sheet->choose();
    test::eventuallyQt([&m, sheet] { return m.queue.runReady(), !sheet->state().scanning; });
    // Measures only after the scan has finished, as it works on what the scan read from the photo.
    sheet->measure();
    shootSheet(g, "dialogs/sheets/measure-read", sheet, 520);

    // This model gets the same photo but no exiftool action, and measure() is not called: the
    // picture shows where the sheet stops without the tool.
    OpenSheetModel missing(FirstRunSheet::MeasureClock{});
    test::editActions(missing.model, [&](SheetActions& a) {
        a.choose = [photo](const ChooseRequest&) { return std::optional<std::string>(photo); };
    });
    auto* noTool = new ClockMeasurementSheet(missing.model, *missing.model.sheets().shown());
    noTool->choose();
    test::eventuallyQt([&missing, noTool] { return missing.queue.runReady(), !noTool->state().scanning; });
    shootSheet(g, "dialogs/sheets/measure-no-exiftool", noTool, 520);
}

FERROW_GALLERY_PAGE(sheets_slate) {
    // Has to stand before the calls of TimeZone::current() below, which should see Berlin and not
    // the zone of the machine.
    const ZoneForPage berlin("Europe/Berlin");
    OpenSheetModel m(FirstRunSheet::TimeSlate{});
    test::editActions(m.model, [&](SheetActions& a) {
        a.networkClockOffset = [] { return std::optional<double>(0.12); };
    });
    auto* sheet = new TimeSlateSheet(m.model, *m.model.sheets().shown());
    // The time is captured by value, so the sheet's clock stands still however long the wait below
    // takes, and the picture shows the same moment each time. The second sheet uses it too, which
    // leaves the network offset as the difference between the two.
    const auto at = g.now() + std::chrono::milliseconds(370);
    sheet->setClock([at] { return at; }, TimeZone::current());
    // The offset arrives through the queue; a shot taken before it would lack the network line.
    test::eventuallyQt([&m, sheet] { return m.queue.runReady(), sheet->hasNetworkLine(); });
    shootSheet(g, "dialogs/sheets/slate", sheet, 720);

    OpenSheetModel off(FirstRunSheet::TimeSlate{});
    test::editActions(off.model, [&](SheetActions& a) {
        // Far larger than the 0.12 seconds above and of the opposite sign, for the picture of a
        // clock that is off.
        a.networkClockOffset = [] { return std::optional<double>(-3.4); };
    });
    auto* red = new TimeSlateSheet(off.model, *off.model.sheets().shown());
    red->setClock([at] { return at; }, TimeZone::current());
    test::eventuallyQt([&off, red] { return off.queue.runReady(), red->hasNetworkLine(); });
    shootSheet(g, "dialogs/sheets/slate-clock-off", red, 720);
}

FERROW_GALLERY_PAGE(sheets_avata) {
    OpenSheetModel none(FirstRunSheet::AvataSettings{});
    shootSheet(g, "dialogs/sheets/avata-none", new CameraSettingsSheet(none.model, *none.model.sheets().shown()), 700);

    // A new model for each round, so nothing carries over from one report to the next. The value
    // false gives the mixed picture and true the ready one.
    for (const bool allOff : {false, true}) {
        OpenSheetModel m(FirstRunSheet::AvataSettings{});
        test::editActions(m.model, [&](SheetActions& a) {
            a.lastAvataReport = [allOff] { return std::optional(test::sampleReport(allOff)); };
        });
        test::editActions(m.model, [&](SheetActions& a) { a.avataQuiet = [] { return true; }; });
        shootSheet(g, allOff ? "dialogs/sheets/avata-ready" : "dialogs/sheets/avata-mixed",
                   new CameraSettingsSheet(m.model, *m.model.sheets().shown()), 700);
    }
}

FERROW_GALLERY_PAGE(sheets_cardperm) {
    OpenSheetModel m(FirstRunSheet::CardPermission{"SD_128.1"});
    shootSheet(g, "dialogs/sheets/cardperm", new CardPermissionSheet(m.model, *m.model.sheets().shown()), 520);

    std::function<void(bool)> pending;
    test::editActions(m.model, [&](SheetActions& a) {
        // Keeps the callback instead of calling it, so the first sheet stays in its waiting state
        // for the picture.
        a.askCardPermissionAgain = [&pending](const std::string&, std::function<void(bool)> done) {
            pending = std::move(done);
        };
    });
    auto* waiting = new CardPermissionSheet(m.model, *m.model.sheets().shown());
    waiting->askAgain();
    shootSheet(g, "dialogs/sheets/cardperm-waiting", waiting, 520);

    auto* failed = new CardPermissionSheet(m.model, *m.model.sheets().shown());
    // This request replaces the callback kept from the first sheet, so the answer on the next line
    // reaches this sheet. The order is needed: calling an empty std::function throws.
    failed->askAgain();
    pending(false);
    shootSheet(g, "dialogs/sheets/cardperm-blocked", failed, 520);
}
