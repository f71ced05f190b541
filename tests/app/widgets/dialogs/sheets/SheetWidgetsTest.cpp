// The app-level sheets as the pilot drives them: buttons, keys, open panels answered
// by the test, real folders, a real delivery store, a real slate photo read
// with exiftool and zxing, and answers that arrive late.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/views/dialogs/SheetFixtures.hpp"
#include "app/widgets/dialogs/AboutSheet.hpp"
#include "app/widgets/dialogs/AppSheets.hpp"
#include "app/widgets/dialogs/CameraSettingsSheet.hpp"
#include "app/widgets/dialogs/CardPermissionSheet.hpp"
#include "app/widgets/dialogs/ClockMeasurementSheet.hpp"
#include "app/widgets/dialogs/DeliverySheet.hpp"
#include "app/widgets/dialogs/FolderCardSheet.hpp"
#include "app/widgets/dialogs/LaneVerificationSheet.hpp"
#include "app/widgets/dialogs/LocalCopySheet.hpp"
#include "app/widgets/dialogs/TimeSlateSheet.hpp"
#include "metadata/clock/QRDecoder.hpp"
#include "support/TempFolder.hpp"
#include "app/models/FolderCardsModel.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/SheetsModel.hpp"

namespace ferrow {
namespace {

using test::OpenSheetModel;

// Finds a button by what the pilot reads on it. The text asked for goes through buttonText before
// it is compared, and the first match among all the sheet's descendants wins, hidden ones
// included. A miss is recorded with ADD_FAILURE, which does not end the test, and the null that
// follows reaches the caller. Tests use the result at once, so a changed label has to be changed
// here in the tests too.
QPushButton* button(QWidget& sheet, const std::string& text) {
    for (auto* b : sheet.findChildren<QPushButton*>())
        if (b->text() == buttonText(text)) return b;
    ADD_FAILURE() << "no button " << text;
    return nullptr;
}

// Shows the sheet in a window of its own, active, as the host would.
void showActive(QWidget& sheet) {
    // Key tests need a real active window: QApplication::focusWidget() is null while none is
    // active, and setFocus only takes effect for keys once the window is. So the wait comes before
    // the focus is given.
    sheet.show();
    sheet.activateWindow();
    // A fatal assertion leaves only the function it stands in, which is why this helper returns
    // void. On failure the focus step below is skipped, yet the calling test goes on with the
    // failure recorded.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    // As the main window gives an opening sheet its keys: where the sheet
    // says they start.
    if (QWidget* first = sheet.focusProxy(); first && first->isEnabled()) sheet.setFocus(Qt::OtherFocusReason);
}

// One application for the whole program, styled as the real one and ended
// before the program's own exit.
class QtEnvironment : public ::testing::Environment {
public:
    // The two variables must be set before QApplication is built, since Qt picks its platform
    // plugin and scale while constructing it. Each is set only when empty, so a value given from
    // outside wins.
    void SetUp() override {
        // Offscreen at one pixel a point also when run without the build's
        // test variables.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")) qputenv("QT_SCALE_FACTOR", "1");
        // An application that already exists is used as it is, and app_ then stays empty. The
        // style is applied to qApp in both cases, so what the tests measure does not depend on who
        // made it.
        if (!QCoreApplication::instance()) app_ = std::make_unique<QApplication>(argc_, nullptr);
        applyAppStyle(*qApp, referenceBodyPoints);
    }
    // Runs after the last test, while Qt's own statics are still alive. When the application was
    // made elsewhere app_ is empty and this does nothing.
    void TearDown() override { app_.reset(); }

private:
    // QApplication keeps a reference to the argument count, so it has to be a member that lives as
    // long as app_. Declared first, it is also destroyed after it.
    int argc_ = 0;
    std::unique_ptr<QApplication> app_;
};
// Registering from a namespace-scope initialiser puts the environment in place before the tests
// are run, without a main of its own here. GoogleTest takes ownership of the pointer and deletes
// it, so nothing in this program may. The variable exists only to run the initialiser.
[[maybe_unused]] const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

using Sheets = ::testing::Test;

// Follows one pick through the sheet. Two of the fleet's five devices have a seen serial, so two
// are listed and the toggle offers the other three; the pick must outlive the list's change from 2
// to 5. Keep and Confirm then both reach finishLaneVerify, and differ only in the changes they
// hand over.
TEST_F(Sheets, LaneVerificationKeepsPicksAndKeepStillRecordsTheVerification) {
    OpenSheetModel m(FirstRunSheet::LaneVerify{false});
    struct Call {
        std::size_t devices;
        std::map<std::string, std::string> changes;
    };
    std::vector<Call> calls;
    // Works on a copy of the actions already connected, so hooks the test does not set keep what
    // the fixture gave them. The edited copy counts only after connect, which comes before the
    // sheet is built because a sheet may call hooks from its constructor.
    SheetActions a = m.model.sheets().actions();
    a.fleetDevices = [] { return test::sampleFleet(); };
    a.seenSerials = [] { return std::set<std::string>{"1581F6Z9C23A", "1581F5BKD22C"}; };
    a.finishLaneVerify = [&](const std::vector<FleetDevice>& d, const std::map<std::string, std::string>& c, bool) {
        calls.push_back({d.size(), c});
        m.model.sheets().closeFirstRun();
    };

    m.model.sheets().connect(a);
    LaneVerificationSheet sheet(m.model, *m.model.sheets().shown());
    auto* toggle = sheet.findChild<QCheckBox*>("showAll");
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->text(), "Show all fleet devices (3 more)");
    EXPECT_EQ(sheet.state().devices.size(), 2u);

    auto* picker = sheet.findChild<QComboBox*>("lane:m4p.1");
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->currentText(), "pilot");
    picker->setCurrentText("photographer");
    // Qt emits activated only for a choice made by the user; setCurrentText changes the index
    // without it. The test emits it by hand to stand for the pilot's own pick.
    emit picker->activated(picker->currentIndex());

    toggle->setChecked(true);
    EXPECT_EQ(sheet.state().devices.size(), 5u);
    QApplication::processEvents();
    // The picker is looked up again instead of reusing the earlier pointer: the device list has
    // just changed, and the old combo box need not be the one now shown.
    EXPECT_EQ(sheet.findChild<QComboBox*>("lane:m4p.1")->currentText(), "photographer") << "the pick survives";

    // The pick is still "photographer" at this moment, so an empty change map shows that Keep
    // leaves picks out on purpose, and not that there were none. All five listed devices are still
    // passed on as verified.
    button(sheet, "Keep Current Lanes")->click();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].devices, 5u);
    EXPECT_TRUE(calls[0].changes.empty()) << "Keep writes no lane";
    EXPECT_EQ(m.closed, 1);

    // The test owns the sheet, so it can still be clicked after the model closed it. The second
    // call carries one entry for five devices: only the lane that was altered is handed over, not
    // every lane.
    button(sheet, "Confirm Lanes \u25b6")->click();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].changes, (std::map<std::string, std::string>{{"m4p.1", "photographer"}}));
}

// Walks the folder card through its states in order: nothing chosen, panel cancelled, a refused
// folder, a good folder, started, name emptied. The primary button is checked at each, as it may
// be enabled only with both an accepted folder and a name.
TEST_F(Sheets, FolderCardStartsTheRunWithTheNameAsTypedOnlyWhenReady) {
    test::TempFolder t;
    t.folder("storage");
    t.file("Trip/DCIM/100MEDIA/DJI_0001.MP4", "clip");
    OpenSheetModel m(FirstRunSheet::FolderCard{});
    SheetActions a = m.model.sheets().actions();
    // The suggested name steps past the names already known: with FLD_PC.1 taken, the field opens
    // on FLD_PC.2.
    a.folderCardKnownNames = [] { return std::vector<std::string>{"FLD_PC.1"}; };
    a.folderCardProtected = [&t] { return std::vector<std::filesystem::path>{t / "storage"}; };
    std::string next;
    std::vector<ChooseRequest> asked;
    a.choose = [&](const ChooseRequest& r) {
        asked.push_back(r);
        // An empty next stands for a cancelled panel, which answers with nullopt. Setting next to
        // a path makes every later panel choose it.
        return next.empty() ? std::nullopt : std::optional<std::string>(next);
    };
    std::vector<std::pair<std::filesystem::path, std::string>> started;
    // Only records the start and reports success. It does not go through the model, so no folder
    // is registered and the sheet can be used further below.
    a.startFolderCard = [&](const FolderCardStart& p, const std::string& n) {
        started.emplace_back(p.folder, n);
        return true;
    };

    m.model.sheets().connect(a);
    FolderCardSheet sheet(m.model, *m.model.sheets().shown());
    auto* primary = sheet.findChild<QPushButton*>("primary");
    EXPECT_EQ(sheet.findChild<QLineEdit*>("name")->text(), "FLD_PC.2");
    EXPECT_FALSE(primary->isEnabled());

    sheet.choose();  // cancelled: nothing changes
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].directories);
    // A card is an existing folder with clips in it, so the panel must not offer to create one.
    // The local-copy sheet asks for the opposite, since its folder may be new.
    EXPECT_FALSE(asked[0].canCreateDirectories);
    EXPECT_FALSE(sheet.state().folder);

    next = (t / "storage").string();
    sheet.choose();
    // The look runs on another thread and leaves its result in m.queue, which runs only when the
    // test runs it. The comma expression drains the queue on each try and then tests the state;
    // without runReady the sheet would stay scanning until the wait gave up.
    ASSERT_TRUE(test::eventuallyQt([&] { return m.queue.runReady(), !sheet.state().scanning; }));
    EXPECT_EQ(sheet.findChild<QLabel*>("folderLine")->text(), "That folder is part of Ferrow's own storage area.");
    EXPECT_FALSE(primary->isEnabled());

    next = (t / "Trip").string();
    sheet.choose();
    ASSERT_TRUE(test::eventuallyQt([&] { return m.queue.runReady(), !sheet.state().scanning; }));
    EXPECT_TRUE(primary->isEnabled());
    EXPECT_EQ(primary->text(), "Offload");
    EXPECT_EQ(sheet.findChild<QLabel*>("folderLine")->text(), "\u2713 A DCIM folder was found inside.");

    // The typed name replaces the suggestion and must reach startFolderCard unchanged, blank
    // included: "Trip 12" in, "Trip 12" out.
    sheet.findChild<QLineEdit*>("name")->setText("Trip 12");
    EXPECT_TRUE(primary->isEnabled());
    // The click does not start the run directly. The folder is readied first and the start follows
    // through the queue, so the test pumps it until the record appears.
    primary->click();
    ASSERT_TRUE(test::eventuallyQt([&] { return m.queue.runReady(), !started.empty(); }));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].first, t / "Trip");
    EXPECT_EQ(started[0].second, "Trip 12");

    // The folder is still good here, so the empty name alone has to disable the button. The
    // counter's first number drops to 0 with the field.
    sheet.findChild<QLineEdit*>("name")->setText("");
    EXPECT_FALSE(primary->isEnabled());
    EXPECT_EQ(sheet.findChild<QLabel*>("counter")->text(), "0/11");
}

// The sheet opens before the mounted drives' names are read: it says it is
// reading them and cannot start; the names, when they come, move the
// suggested name past a drive of its own; an answer for a sheet that went
// is dropped.
TEST_F(Sheets, FolderCardOpensAtOnceAndTakesTheMountedNamesWhenTheyCome) {
    test::TempFolder t;
    t.file("Trip/DCIM/100MEDIA/DJI_0001.MP4", "clip");
    OpenSheetModel m(FirstRunSheet::FolderCard{});
    SheetActions a = m.model.sheets().actions();
    a.folderCardKnownNames = [] { return std::vector<std::string>{"FLD_PC.1"}; };
    std::vector<std::function<void(std::vector<std::string>)>> pending;  // answered when the test says
    a.folderCardMountedNames = [&](std::function<void(std::vector<std::string>)> done) {
        pending.push_back(std::move(done));
    };
    a.choose = [&t](const ChooseRequest&) { return std::optional<std::string>((t / "Trip").string()); };
    m.model.sheets().connect(a);

    {
        FolderCardSheet sheet(m.model, *m.model.sheets().shown());
        // The names are asked for once, while the sheet is being built. The second sheet below
        // makes the count 2 in the same way, so each sheet has a callback of its own.
        ASSERT_EQ(pending.size(), 1u);
        auto* reading = sheet.findChild<QWidget*>("readingDrives");
        auto* primary = sheet.findChild<QPushButton*>("primary");
        auto* name = sheet.findChild<QLineEdit*>("name");
        EXPECT_FALSE(reading->isHidden());
        EXPECT_EQ(name->text(), "FLD_PC.2");
        // The folder is chosen and its look finished while the names are still outstanding. That
        // leaves the missing names as the one reason for the disabled button, and shows the two
        // conditions are independent.
        sheet.choose();
        ASSERT_TRUE(test::eventuallyQt([&] { return m.queue.runReady(), !sheet.state().scanning; }));
        EXPECT_FALSE(primary->isEnabled()) << "not before the drives' names came";

        // FLD_PC.1 is known, so the field held FLD_PC.2; now a mounted drive has that name too and
        // the suggestion moves to FLD_PC.3. The same answer clears the last obstacle, so the
        // button is enabled without the folder being chosen again.
        pending[0]({"FLD_PC.2"});
        EXPECT_TRUE(reading->isHidden());
        EXPECT_EQ(name->text(), "FLD_PC.3");
        EXPECT_TRUE(primary->isEnabled());
    }
    {
        // The vector still holds the second callback after its sheet is destroyed. Calling it must
        // be harmless, so a callback handed out by the sheet may not use the sheet without first
        // finding out whether it still exists.
        auto sheet = std::make_unique<FolderCardSheet>(m.model, *m.model.sheets().shown());
        ASSERT_EQ(pending.size(), 2u);
        sheet.reset();
        pending[1]({"SD_128"});  // the sheet went: nothing is touched
    }
}

TEST_F(Sheets, FolderCardLooksAtTheFolderInTheBackgroundAndSaysWhatIsWrong) {
    test::TempFolder t;
    t.file("Trip/DCIM/100MEDIA/DJI_0001.MP4", "clip");
    t.file("notes.txt", "not a folder");
    OpenSheetModel m(FirstRunSheet::FolderCard{});
    SheetActions a = m.model.sheets().actions();
    std::string next;
    a.choose = [&next](const ChooseRequest&) { return std::optional<std::string>(next); };
    std::mutex lock;
    // The _any variant is needed because only it has a wait that takes a stop_token; a plain
    // condition_variable could not be woken by the sheet's stop request.
    std::condition_variable_any changed;
    std::optional<std::thread::id> lookedOn;
    bool held = false;  // the next look waits until it is stopped
    bool stopped = false;
    std::optional<std::string> error;  // the next look's read error
    a.lookAtFolderCard = [&](const std::filesystem::path& folder, const std::vector<std::filesystem::path>& guarded,
                             std::stop_token stop) {
        // The mutex guards lookedOn, held and error, which the test thread and the look's thread
        // share. The thread id is stored and announced first, so lookStarted sees every look, also
        // one that is then held or fails.
        std::unique_lock guard(lock);
        lookedOn = std::this_thread::get_id();
        changed.notify_all();
        if (held) {
            // The predicate is always false, so only a stop request ends this wait. A sheet that
            // waited for its look without asking it to stop would hang here. The empty optional
            // returned afterwards stands for a look that was broken off and has no result.
            changed.wait(guard, stop, [] { return false; });
            stopped = stop.stop_requested();
            return std::optional<FolderCardLook>();
        }
        // Supplies a read error as an ordinary, finished look. The folder on disk stays readable,
        // so the sheet's reaction can be tested without changing any permissions.
        if (error) {
            FolderCardLook look;
            look.error = error;
            return std::optional<FolderCardLook>(look);
        }
        // The real read touches the disk, so the lock is given up first. Otherwise the test thread
        // could not take it in lookStarted, or to set the next look's behaviour, until the read
        // was over.
        guard.unlock();
        return FolderCardLook::read(folder, guarded, stop);
    };
    // Waits at most 30 seconds and returns false if no look began. The predicate also covers a
    // look that began before the wait did. lookedOn stays set after a look, so it must be cleared
    // before this can be used for a later one.
    const auto lookStarted = [&] {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(30), [&] { return lookedOn.has_value(); });
    };

    m.model.sheets().connect(a);
    // Held by pointer so the test can destroy it midway. It is also declared after the mutex and
    // flags the look uses, so on an early return the sheet goes first and its look ends while they
    // still exist.
    auto sheet = std::make_unique<FolderCardSheet>(m.model, *m.model.sheets().shown());
    auto* line = sheet->findChild<QLabel*>("folderLine");
    auto* primary = sheet->findChild<QPushButton*>("primary");
    next = (t / "Trip").string();
    sheet->choose();
    ASSERT_TRUE(lookStarted());
    EXPECT_NE(*lookedOn, std::this_thread::get_id()) << "the look left the main thread";
    // Pumps Qt's events but deliberately not m.queue. That separates two moments: the background
    // work is over, yet the sheet still counts as scanning and shows no line until runReady hands
    // it the result.
    ASSERT_TRUE(test::eventuallyQt([&] { return !sheet->work().busy(); }));
    EXPECT_TRUE(sheet->state().scanning) << "the result waits for the main queue";
    EXPECT_TRUE(line->isHidden());
    EXPECT_FALSE(primary->isEnabled());
    m.queue.runReady();
    EXPECT_FALSE(sheet->state().scanning);
    EXPECT_EQ(line->text(), "\u2713 A DCIM folder was found inside.");
    EXPECT_TRUE(primary->isEnabled());

    // A file, not a folder: refused, in red, and no run.
    next = (t / "notes.txt").string();
    // The sheet still holds the good result for Trip, with the button enabled. The new choice must
    // replace it entirely, or the pilot could start a run on a folder no longer chosen.
    sheet->choose();
    ASSERT_TRUE(test::eventuallyQt([&] { return m.queue.runReady(), !sheet->state().scanning; }));
    EXPECT_EQ(line->text(), "Choose a folder.");
    EXPECT_FALSE(line->isHidden());
    EXPECT_FALSE(primary->isEnabled());

    // A folder that cannot be read says why, and no run.
    {
        std::lock_guard guard(lock);
        error = "Permission denied";
    }
    // This is the very folder that was accepted at the start; only the look's answer differs. The
    // error text is set into the sentence and the full stop added by the sheet.
    next = (t / "Trip").string();
    sheet->choose();
    ASSERT_TRUE(test::eventuallyQt([&] { return m.queue.runReady(), !sheet->state().scanning; }));
    EXPECT_EQ(line->text(), "This folder cannot be read: Permission denied.");
    EXPECT_FALSE(primary->isEnabled());

    // A sheet that goes stops its look and waits for it; nothing arrives later.
    {
        std::lock_guard guard(lock);
        held = true;
        lookedOn.reset();
    }
    // next is still Trip. As lookedOn was cleared together with setting held, the wait below can
    // only be satisfied by this new look and not by the id an earlier one left behind.
    sheet->choose();
    ASSERT_TRUE(lookStarted());
    // Destroying the sheet has to request the stop and then wait for the thread. Because the look
    // is over when reset returns, stopped can be read on the next line without the lock.
    sheet.reset();
    EXPECT_TRUE(stopped);
    // Runs whatever the look may still have queued. A task that reached for the destroyed sheet
    // would do so here.
    m.queue.runReady();
}

// A gate a background call (a folder's readying or write test) waits at
// until the test opens it.
struct FolderStartGate {
    // Guards open and entered. Tests hold the gate in a shared_ptr that the background call
    // copies, so the mutex and condition live until the last thread has left, even after the sheet
    // or the test's own pointer is gone.
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int entered = 0;

    // Counts the caller before blocking it, so a test can tell that the call has arrived while it
    // is still held. There is no time limit: a gate that is never released holds its thread for
    // ever. Once open, later callers pass straight through, still counted.
    void pass() {
        std::unique_lock guard(lock);
        ++entered;
        changed.notify_all();
        changed.wait(guard, [this] { return open; });
    }
    // Counts arrivals since the gate was made, not callers now waiting, so it also succeeds when
    // the call came first. Returns false after 30 seconds, which turns a call that never came into
    // a failed assertion and not a hang.
    bool waitEntered(int count) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(30), [&] { return entered >= count; });
    }
    // Lets every waiting and later caller through. Nothing sets open back to false, so a test that
    // wants to hold a second call needs a new gate.
    void release() {
        std::lock_guard guard(lock);
        open = true;
        changed.notify_all();
    }
    // Takes the lock because a background thread may be counting itself in at the same time.
    int enteredCount() {
        std::lock_guard guard(lock);
        return entered;
    }
};

// Runs the real readying and the model's real start, with the gate only stretching the time
// between them. While the gate is shut the sheet must look busy and refuse a second start or a
// close; once it opens, the folder is changed, named and logged, and the sheet closes.
TEST_F(Sheets, FolderCardIsReadiedInTheBackgroundOnceAndTheModelStartsItOnTheMainThread) {
    test::TempFolder t;
    t.folder("storage");
    // The clip lies directly in Loose with no DCIM folder, so the readying has real work to do.
    // The test finds the clip under Loose/DCIM at the end.
    t.file("Loose/DJI_0001.MP4", "clip");
    OpenSheetModel m(FirstRunSheet::FolderCard{});
    SheetActions a = m.model.sheets().actions();
    a.folderCardProtected = [&t] { return std::vector<std::filesystem::path>{t / "storage"}; };
    a.choose = [&t](const ChooseRequest&) { return std::optional<std::string>((t / "Loose").string()); };
    auto gate = std::make_shared<FolderStartGate>();
    std::optional<std::thread::id> readiedOn;
    a.prepareFolderCard = [gate, &readiedOn](const std::filesystem::path& folder,
                                             const std::vector<std::filesystem::path>& guarded) {
        // Stored before entering the gate. pass and waitEntered lock the same mutex, so once
        // waitEntered has returned, the main thread sees the finished value.
        readiedOn = std::this_thread::get_id();
        gate->pass();
        return FolderCardStart::prepare(folder, guarded);
    };
    // Goes to the model's own start and not to a recorder, which is what lets the test check the
    // registry and the log afterwards.
    a.startFolderCard = [&m](const FolderCardStart& p, const std::string& n) { return m.model.folderCards().start(p, n); };

    m.model.sheets().connect(a);
    FolderCardSheet sheet(m.model, *m.model.sheets().shown());
    showActive(sheet);
    sheet.choose();
    ASSERT_TRUE(test::eventuallyQt([&] { return m.queue.runReady(), !sheet.state().scanning; }));
    auto* primary = sheet.findChild<QPushButton*>("primary");
    ASSERT_TRUE(primary->isEnabled());
    primary->click();
    ASSERT_TRUE(gate->waitEntered(1));
    EXPECT_NE(readiedOn, std::this_thread::get_id());
    EXPECT_TRUE(sheet.state().starting);
    EXPECT_FALSE(sheet.findChild<QWidget*>("starting")->isHidden()) << "the sheet shows it is busy";
    EXPECT_FALSE(primary->isEnabled());
    EXPECT_FALSE(button(sheet, "Cancel")->isEnabled());
    // The main thread goes on with its events meanwhile, and a second start
    // is not taken.
    bool ticked = false;
    QTimer::singleShot(0, &sheet, [&ticked] { ticked = true; });
    ASSERT_TRUE(test::eventuallyQt([&] { return ticked; }));
    // Tries a second start directly and by Return, and then a close by Escape. The direct call
    // matters because the disabled button does not protect against it: the sheet itself has to
    // refuse while it is starting.
    sheet.start();
    QTest::keyClick(&sheet, Qt::Key_Return);
    QTest::keyClick(&sheet, Qt::Key_Escape);
    // Drained before the checks so that a start or close wrongly put in the queue would have
    // happened by now and show in the counts.
    m.queue.runReady();
    EXPECT_EQ(m.closed, 0);
    EXPECT_EQ(gate->enteredCount(), 1);

    gate->release();
    // Opening the gate lets the readying finish; its result then waits in the queue, and running
    // it here on the main thread does the start and the close. The entry count stays 1, so none of
    // the refused attempts was kept for later.
    ASSERT_TRUE(test::eventuallyQt([&] { return m.queue.runReady(), m.closed == 1; }));
    EXPECT_EQ(gate->enteredCount(), 1);
    EXPECT_TRUE(std::filesystem::exists(t / "Loose/DCIM/DJI_0001.MP4"));
    // No name was typed, so the registry must hold the sheet's suggested one under the folder's
    // full path.
    EXPECT_EQ(m.model.folderCards().registry().name((t / "Loose").string()), sheet.state().name);
    ASSERT_FALSE(m.model.log().empty());
    EXPECT_NE(m.model.log().back().text.find("Loose/ had no DCIM folder"), std::string::npos);
}

TEST_F(Sheets, AFolderCardRefusedAtTheStartSaysWhyAndStaysOpen) {
    test::TempFolder t;
    t.file("Trip/DCIM/100MEDIA/DJI_0001.MP4", "clip");
    OpenSheetModel m(FirstRunSheet::FolderCard{});
    SheetActions a = m.model.sheets().actions();
    a.choose = [&t](const ChooseRequest&) { return std::optional<std::string>((t / "Trip").string()); };
    // The drive became read-only after the folder was chosen.
    const std::string readOnly = "That drive is read-only, so the folder could not be cleared after the upload.";
    // Answers with a refusal as the start's second member, without touching the disk. The look is
    // not replaced, so the folder is accepted when chosen and refused only at the start.
    a.prepareFolderCard = [&readOnly](const std::filesystem::path& folder, const std::vector<std::filesystem::path>&) {
        return FolderCardStart{folder, readOnly, false, false};
    };
    a.startFolderCard = [&m](const FolderCardStart& p, const std::string& n) { return m.model.folderCards().start(p, n); };
    m.model.sheets().connect(a);
    FolderCardSheet sheet(m.model, *m.model.sheets().shown());
    sheet.choose();
    ASSERT_TRUE(test::eventuallyQt([&] { return m.queue.runReady(), !sheet.state().scanning; }));
    sheet.start();
    // Waits for starting to end, not for a close: a refusal has to bring the sheet back to a
    // usable state. The reason then stands both in the sheet and in the log, so it is still to be
    // found after the sheet is closed.
    ASSERT_TRUE(test::eventuallyQt([&] { return m.queue.runReady(), !sheet.state().starting; }));
    auto* line = sheet.findChild<QLabel*>("folderLine");
    EXPECT_EQ(line->text().toStdString(), readOnly);
    EXPECT_FALSE(line->isHidden());
    ASSERT_FALSE(m.model.log().empty());
    EXPECT_EQ(m.model.log().back().tag, "fail");
    EXPECT_NE(m.model.log().back().text.find("Folder card not started — " + readOnly), std::string::npos);
    EXPECT_EQ(m.closed, 0);
    EXPECT_TRUE(sheet.findChild<QPushButton*>("primary")->isEnabled()) << "the pilot may try again";
    EXPECT_TRUE(button(sheet, "Cancel")->isEnabled());
}

// The sheet goes while the folder is being readied: the readying ends (it
// is not left half done), nothing is started and nothing arrives later.
TEST_F(Sheets, AFolderCardSheetThatGoesWhileStartingStartsNothing) {
    test::TempFolder t;
    t.file("Loose/DJI_0001.MP4", "clip");
    OpenSheetModel m(FirstRunSheet::FolderCard{});
    SheetActions a = m.model.sheets().actions();
    a.choose = [&t](const ChooseRequest&) { return std::optional<std::string>((t / "Loose").string()); };
    auto gate = std::make_shared<FolderStartGate>();
    a.prepareFolderCard = [gate](const std::filesystem::path& folder,
                                 const std::vector<std::filesystem::path>& guarded) {
        gate->pass();
        return FolderCardStart::prepare(folder, guarded);
    };
    int starts = 0;
    // Counts starts. The comma expression increments and then returns true, so a start that did
    // slip through would be taken as successful and show as 1.
    a.startFolderCard = [&starts](const FolderCardStart&, const std::string&) { return ++starts, true; };
    m.model.sheets().connect(a);
    auto sheet = std::make_unique<FolderCardSheet>(m.model, *m.model.sheets().shown());
    sheet->choose();
    ASSERT_TRUE(test::eventuallyQt([&] { return m.queue.runReady(), !sheet->state().scanning; }));
    sheet->start();
    ASSERT_TRUE(gate->waitEntered(1));
    // The gate has to be opened from another thread, because reset blocks the main thread until
    // the readying is over. Releasing after reset on this thread would never be reached. Whether
    // the release comes just before or during reset does not matter: the result can only be
    // delivered by runReady, which comes later.
    std::thread opener([gate] { gate->release(); });
    sheet.reset();
    opener.join();
    m.queue.runReady();
    EXPECT_EQ(starts, 0);
    // Nothing between reset and this line waits for the readying, so finding the clip in DCIM
    // shows that the sheet's destruction let it finish.
    EXPECT_TRUE(std::filesystem::exists(t / "Loose/DCIM/DJI_0001.MP4"));
    EXPECT_EQ(m.closed, 0);
}

// The cached copy holds a clip and one stray file. Confirming the delivery must therefore remove
// nothing: the row stays in the sheet, the record stays in the store, and the message names the
// stray file.
TEST_F(Sheets, DeliveryRefusalKeepsTheRowAndCloseEndsTheSheet) {
    test::TempFolder t;
    t.file("area/a/DCIM/100MEDIA/DJI_0001.MP4", "a");
    t.file("area/a/notes.txt", "mine");
    auto store = DeliveryPending::inMemory();
    store->record({"SD_128.1", "2026-06-12", "", t / "area/a", t / "area", "d", "Bucket ferrow"}, "2026-06-12T10:00:00");
    OpenSheetModel m(FirstRunSheet::Delivery{});
    int refreshed = 0;
    std::vector<std::string> revealed;
    test::editActions(m.model, [&](SheetActions& a) { a.delivery = store; });
    test::editActions(m.model, [&](SheetActions& a) { a.refreshDelivery = [&] { ++refreshed; }; });
    test::editActions(m.model, [&](SheetActions& a) {
        a.reveal = [&](const std::string& p) { revealed.push_back(p); };
    });
    test::editActions(m.model, [&](SheetActions& a) {
        // Any call fails the test, whatever the sheet shows. Checking the message alone would not
        // reveal a copy that was thrown away first and reported as kept afterwards.
        a.trash = [](const std::filesystem::path&) -> std::optional<std::string> {
            ADD_FAILURE() << "nothing may go to the trash";
            return std::nullopt;
        };
    });

    DeliverySheet sheet(m.model, *m.model.sheets().shown());
    EXPECT_EQ(refreshed, 1);
    EXPECT_EQ(sheet.findChild<QWidget*>("list")->height(), 56);
    button(sheet, "Show")->click();
    EXPECT_EQ(revealed, std::vector<std::string>{(t / "area/a").string()});

    // Marking the row only raises the question. The attempt to remove the copy is made by the
    // "Yes" below, and it is refused.
    sheet.findChild<QPushButton*>("delivered:1")->click();
    EXPECT_EQ(sheet.state().question(), "Remove the cached copy of SD_128.1?");
    button(sheet, "Yes, it was delivered")->click();
    EXPECT_EQ(sheet.findChild<QLabel*>("message")->text(),
              "It contains something Ferrow did not put there (notes.txt), so it was left alone.");
    EXPECT_EQ(sheet.state().items.size(), 1u);
    EXPECT_EQ(store->pending().size(), 1u);
    // One refresh came from opening the sheet; the second comes with the attempt, though it was
    // refused.
    EXPECT_EQ(refreshed, 2);

    button(sheet, "Close")->click();
    EXPECT_EQ(m.closed, 1);
}

// Copies are on at /media/a and the pilot picks /media/b. Save then passes three stages: the write
// test, the typed phrase, and only then applyLocalRepo. The list of applied settings is checked to
// be empty until the phrase has been confirmed.
TEST_F(Sheets, LocalCopyMovingCopiesAsksForThePhraseThenSavesAndCloses) {
    OpenSheetModel m(FirstRunSheet::LocalCopy{false});
    SheetActions a = m.model.sheets().actions();
    LocalRepoSettings stored{true, "/media/a"};
    std::vector<std::pair<bool, std::string>> applied;
    a.localRepoSettings = [&] { return stored; };
    // nullopt means the folder can be written; a string would be the reason it cannot, shown to
    // the pilot.
    a.probeWritable = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    a.applyLocalRepo = [&](bool on, const std::string& p) { applied.emplace_back(on, p); };
    a.choose = [](const ChooseRequest& r) {
        EXPECT_TRUE(r.canCreateDirectories);
        EXPECT_EQ(r.message, "Choose where to keep your local copy");
        return std::optional<std::string>("/media/b");
    };

    m.model.sheets().connect(a);
    LocalCopySheet sheet(m.model, *m.model.sheets().shown());
    EXPECT_EQ(sheet.findChild<QLabel*>("path")->text(), "/media/a");
    sheet.choose();
    // Save starts the write test in the background, so the sheet is pumped until it is done. A
    // good result leads to the confirmation and not to a save, because the folder differs from the
    // stored one.
    button(sheet, "Save")->click();
    ASSERT_TRUE(test::eventuallyQt([&] { return m.queue.runReady(), !sheet.probing(); }));
    EXPECT_TRUE(sheet.state().confirming);
    EXPECT_TRUE(applied.empty());
    auto* confirm = sheet.findChild<QPushButton*>("confirm");
    EXPECT_FALSE(confirm->isEnabled());
    EXPECT_EQ(sheet.findChild<QLineEdit*>("phrase")->placeholderText(), "Type STOP SAVING to continue");
    // Part of the phrase is not enough. The next try, "stop saving " in small letters and with a
    // blank at the end, is accepted, so neither case nor outer blanks count.
    sheet.findChild<QLineEdit*>("phrase")->setText("stop");
    EXPECT_FALSE(confirm->isEnabled());
    sheet.findChild<QLineEdit*>("phrase")->setText("stop saving ");
    EXPECT_TRUE(confirm->isEnabled());
    // The confirmed save is awaited like the first one. Exactly one setting must come out of it:
    // copies on, at the new folder.
    confirm->click();
    ASSERT_TRUE(test::eventuallyQt([&] { return m.queue.runReady(), !sheet.probing(); }));
    EXPECT_EQ(applied, (std::vector<std::pair<bool, std::string>>{{true, "/media/b"}}));
    EXPECT_EQ(m.closed, 1);
}

// The folder's write test may stall on a slow drive: it runs off the main
// thread, the sheet shows it is busy and takes one save at a time, and a
// refusal that arrives later keeps the sheet open with the reason.
TEST_F(Sheets, LocalCopyTestsTheFolderInTheBackground) {
    OpenSheetModel m(FirstRunSheet::LocalCopy{true});
    SheetActions a = m.model.sheets().actions();
    auto gate = std::make_shared<FolderStartGate>();
    const std::string refusal = "Can't write to /media/slow: Read-only file system.";
    // Gives the sheet a folder to start from, so Save has something to test without a panel being
    // opened.
    a.localCopyFolder = [] { return std::string("/media/slow"); };
    a.probeWritable = [gate, refusal](const std::string&) -> std::optional<std::string> {
        gate->pass();
        return refusal;
    };
    int applied = 0;
    a.applyLocalRepo = [&](bool, const std::string&) { ++applied; };
    m.model.sheets().connect(a);
    LocalCopySheet sheet(m.model, *m.model.sheets().shown());
    button(sheet, "Save")->click();
    ASSERT_TRUE(gate->waitEntered(1));
    EXPECT_TRUE(sheet.probing());
    EXPECT_FALSE(sheet.findChild<QWidget*>("probing")->isHidden());
    EXPECT_FALSE(button(sheet, "Save")->isEnabled());
    // A zero timer fires only when the event loop turns. If the write test ran on the main thread,
    // the gate would hold that thread and the tick would never come.
    bool ticked = false;
    QTimer::singleShot(0, &sheet, [&ticked] { ticked = true; });
    ASSERT_TRUE(test::eventuallyQt([&] { return ticked; })) << "the main thread runs on";
    // Calls the sheet directly, since a click on the disabled Save would prove nothing about the
    // sheet's own guard. The entry count still being 1 shows no second test was begun.
    sheet.submit(false);
    EXPECT_EQ(gate->enteredCount(), 1) << "one test at a time";

    gate->release();
    ASSERT_TRUE(test::eventuallyQt([&] { return m.queue.runReady(), !sheet.probing(); }));
    // The refusal is shown word for word, the busy sign goes and Save is usable again, so the
    // pilot can pick another folder. Nothing was applied.
    EXPECT_EQ(sheet.findChild<QLabel*>("error")->text().toStdString(), refusal);
    EXPECT_TRUE(sheet.findChild<QWidget*>("probing")->isHidden());
    EXPECT_TRUE(button(sheet, "Save")->isEnabled());
    EXPECT_EQ(applied, 0);
    EXPECT_EQ(m.closed, 0);

    // A sheet that goes while its folder is tried neither waits nor takes
    // the late answer.
    auto held = std::make_shared<FolderStartGate>();
    // A fresh gate is needed because the first one stays open once released. The changed hook
    // takes effect with the connect below, before the next sheet is built.
    a.probeWritable = [held](const std::string&) -> std::optional<std::string> {
        held->pass();
        return std::nullopt;
    };
    m.model.sheets().connect(a);
    auto going = std::make_unique<LocalCopySheet>(m.model, *m.model.sheets().shown());
    going->submit(false);
    ASSERT_TRUE(held->waitEntered(1));
    // The gate is still shut here, so a sheet that waited for its write test would hang on this
    // line. The folder-card sheet differs: it does wait, because its readying changes the folder.
    going.reset();
    // Removes the hook from this copy and, by connecting again, from the model. After held is
    // reset too, only the running call still owns the gate, so the weak pointer expires exactly
    // when that call has ended and let go of it.
    a.probeWritable = nullptr;
    m.model.sheets().connect(a);
    const std::weak_ptr<FolderStartGate> stillHeld = held;
    held->release();
    held.reset();
    ASSERT_TRUE(test::eventuallyQt([&] { return stillHeld.expired(); }));
    // By now the late "writable" answer has had its chance to be queued. Running the queue must
    // neither save nor close anything on behalf of the sheet that went.
    m.queue.runReady();
    EXPECT_EQ(applied, 0);
    EXPECT_EQ(m.closed, 0);
}

TEST_F(Sheets, LocalCopyNotNowInTheFirstRunSavesNothing) {
    OpenSheetModel m(FirstRunSheet::LocalCopy{true});
    int applied = 0;
    test::editActions(m.model, [&](SheetActions& a) {
        a.applyLocalRepo = [&](bool, const std::string&) { ++applied; };
    });
    // The hook counts calls with either value of the switch, so a "Not now" that saved copies as
    // off would be caught as well.
    LocalCopySheet sheet(m.model, *m.model.sheets().shown());
    button(sheet, "Not now")->click();
    EXPECT_EQ(applied, 0);
    EXPECT_EQ(m.closed, 1);
}

// The local-copy sheet's keys: its keyboard starts on Save; Return on a
// button that has the keyboard presses that button, as the desktop's
// dialogs do; Escape leaves the confirmation, then the sheet, saving
// nothing.
TEST_F(Sheets, LocalCopyKeysStartOnSaveReturnPressesTheFocusedButtonEscapeLeaves) {
    OpenSheetModel m(FirstRunSheet::LocalCopy{false});
    int applied = 0;
    test::editActions(m.model, [&](SheetActions& a) {
        // Copies must be on to begin with: switching them off is then a real change, which is what
        // brings up the confirmation the keys are tested in.
        a.localRepoSettings = [] { return LocalRepoSettings{true, "/media/a"}; };
        a.probeWritable = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
        a.applyLocalRepo = [&](bool, const std::string&) { ++applied; };
    });
    LocalCopySheet sheet(m.model, *m.model.sheets().shown());
    showActive(sheet);
    EXPECT_EQ(sheet.focusProxy(), button(sheet, "Save")) << "the sheet's keys start on Save";

    // Switching copies off asks for the phrase: the keys go to its field.
    sheet.findChild<QCheckBox*>("on")->setChecked(false);
    // Save is given the keyboard again, since working the checkbox may have left it elsewhere. The
    // key goes to whichever widget has the focus, as a real key press would.
    button(sheet, "Save")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(test::eventuallyQt([&] { return m.queue.runReady(), sheet.state().confirming; }));
    EXPECT_EQ(QApplication::focusWidget(), sheet.findChild<QLineEdit*>("phrase"));
    // Return on the focused "Cancel" of the confirmation presses it.
    auto* cancel = sheet.findChild<QPushButton*>("cancelConfirmation");
    cancel->setFocus();
    QTest::keyClick(cancel, Qt::Key_Return);
    EXPECT_FALSE(sheet.state().confirming);
    // Escape in the confirmation leaves it; Escape then leaves the sheet.
    button(sheet, "Save")->click();
    ASSERT_TRUE(test::eventuallyQt([&] { return m.queue.runReady(), sheet.state().confirming; }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(sheet.state().confirming);
    EXPECT_EQ(m.closed, 0);
    // Leaving the confirmation hides the field that had the keyboard, and there may then be no
    // focused widget. In that case the key goes to the sheet itself, because keyClick needs a
    // widget to send to.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &sheet, Qt::Key_Escape);
    EXPECT_EQ(m.closed, 1);
    EXPECT_EQ(applied, 0);
}

TEST_F(Sheets, AboutShowsTheBuildsVersionAndReturnCloses) {
    OpenSheetModel m(FirstRunSheet::About{});
    test::editActions(m.model, [&](SheetActions& a) {
        // Copies are off although a folder is stored. The sheet must say "Off", so the line
        // follows the switch and not the presence of a path.
        a.localRepoSettings = [] { return LocalRepoSettings{false, "/media/a"}; };
    });
    AboutSheet sheet(m.model, *m.model.sheets().shown());
    EXPECT_EQ(sheet.findChild<QLabel*>("version")->text(), QString("Version ") + FERROW_VERSION);
    EXPECT_EQ(sheet.findChild<QLabel*>("value:Upload:")->text(), "not set");
    EXPECT_EQ(sheet.findChild<QLabel*>("value:Kept copy:")->text(), "Off");
    showActive(sheet);
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_EQ(m.closed, 1);
}

// The slate in the photo says 14:05:30 and the camera stamped 14:05:33, so the camera is 33 - 30 =
// 3 seconds ahead. The test follows that number from the file through exiftool and the code reader
// to the recorded offset and the message.
TEST_F(Sheets, ClockMeasurementReadsARealSlatePhotoAndSavesTheOffset) {
    // The capture time written into the photo has no zone in it, so the time zone is pinned first
    // and the result does not depend on the machine's setting.
    test::fixTimeZone();
    test::TempFolder t;
    const std::string photo = test::slatePhoto(t.path(), "2026-06-12T14:05:30.000Z", "2026:06:12 14:05:33");
    OpenSheetModel m(FirstRunSheet::MeasureClock{});
    std::vector<std::tuple<std::string, std::int64_t, std::string>> recorded;
    SheetActions a = m.model.sheets().actions();
    a.choose = [&](const ChooseRequest& r) {
        EXPECT_FALSE(r.directories);
        return std::optional<std::string>(photo);
    };
    a.exiftool = [] { return std::optional<std::string>(test::kExifTool); };
    a.recordMeasuredClock = [&](const std::string& d, std::int64_t o, const std::string& f) {
        recorded.emplace_back(d, o, f);
    };

    m.model.sheets().connect(a);
    ClockMeasurementSheet sheet(m.model, *m.model.sheets().shown());
    auto* measure = sheet.findChild<QPushButton*>("measure");
    EXPECT_FALSE(measure->isEnabled());
    sheet.choose();
    // Checked straight after choose, before any event is handled: the sheet is already scanning
    // but has no sample. Measure stays disabled until the reading is there.
    EXPECT_TRUE(sheet.state().scanning) << "exiftool and the slate search run in the background";
    EXPECT_FALSE(sheet.state().sample);
    ASSERT_TRUE(test::eventuallyQt([&] { return m.queue.runReady(), !sheet.state().scanning; }));
    EXPECT_EQ(sheet.findChild<QLabel*>("device")->text(), "Device: Avata 2");
    ASSERT_TRUE(sheet.state().reading);
    EXPECT_EQ(sheet.state().reading->payload, "2026-06-12T14:05:30.000Z");
    EXPECT_TRUE(measure->isEnabled());
    sheet.findChild<QLineEdit*>("slate")->setText("23:00:00");  // ignored beside the reading
    measure->click();
    ASSERT_EQ(recorded.size(), 1u);
    // The offset is in whole seconds and positive when the camera is ahead. The file is recorded
    // by its name alone, without the folder it lies in.
    EXPECT_EQ(recorded[0], std::make_tuple(std::string("Avata 2"), std::int64_t{3},
                                           std::filesystem::path(photo).filename().string()));
    EXPECT_EQ(sheet.findChild<QLabel*>("message")->text(),
              "\u2713 Avata 2 is 3 s ahead of true time. Saved; nothing in the file was changed.");
}

TEST_F(Sheets, ClockMeasurementWithoutExiftoolKeepsTheFileAndSaysSo) {
    test::TempFolder t;
    const std::string photo = test::slatePhoto(t.path(), "2026-06-12T14:05:30.000Z", "2026:06:12 14:05:33");
    OpenSheetModel m(FirstRunSheet::MeasureClock{});
    test::editActions(m.model, [&](SheetActions& a) {
        a.choose = [&](const ChooseRequest&) { return std::optional<std::string>(photo); };
    });
    test::editActions(m.model, [&](SheetActions& a) { a.exiftool = [] { return std::nullopt; }; });
    ClockMeasurementSheet sheet(m.model, *m.model.sheets().shown());
    // The file name and the message are there at once, with no queue run in between: a missing
    // exiftool is known before any background work is needed. The photo itself is good, so Measure
    // stays disabled only for want of a capture time.
    sheet.choose();
    EXPECT_EQ(sheet.findChild<QLabel*>("file")->text().toStdString(), std::filesystem::path(photo).filename().string());
    EXPECT_EQ(sheet.findChild<QLabel*>("message")->text(), "Could not read a capture time: exiftool was not found.");
    EXPECT_FALSE(sheet.findChild<QPushButton*>("measure")->isEnabled());
    // A search for the slate may still be running in the photo. It is brought to its end before
    // the sheet and the temporary folder go.
    ASSERT_TRUE(test::eventuallyQt([&] { return m.queue.runReady(), !sheet.state().scanning; }));
}

TEST_F(Sheets, TheTimeSlatesDrawnQRCodeReadsBackAsItsPayload) {
    OpenSheetModel m(FirstRunSheet::TimeSlate{});
    TimeSlateSheet sheet(m.model, *m.model.sheets().shown());
    // This instant is 12:00:00.990 UTC on 2026-06-12. The payload cuts it down to tenths, .900,
    // while the clock shows hundredths, .99. Rounding to the nearest tenth would have given
    // 12:00:01.0, so the value tells the two apart.
    const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'781'265'600'990));
    // The clock stands still, so the text, the drawn code and the decoded payload all belong to
    // the same moment however long the test takes.
    sheet.setClock([at] { return at; }, TimeZone::named("UTC"));
    EXPECT_EQ(sheet.payload(), "2026-06-12T12:00:00.900Z");
    EXPECT_EQ(sheet.findChild<QLabel*>("clock")->text(), "12:00:00.99");
    sheet.show();
    auto* code = sheet.findChild<QWidget*>("qr");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->size(), QSize(150, 150));
    // Drawn on the slate's own background, as a camera would see it.
    const QImage shot = sheet.findChild<QWidget*>("slatePanel")->grab().toImage().convertToFormat(QImage::Format_Grayscale8);
    GrayImage gray;
    gray.width = shot.width();
    gray.height = shot.height();
    // Copied row by row because QImage pads each scan line to a multiple of four bytes. Taking the
    // buffer in one piece would shift every row when the width is not such a multiple, and the
    // code could not be read.
    for (int y = 0; y < shot.height(); ++y)
        gray.pixels.insert(gray.pixels.end(), shot.constScanLine(y), shot.constScanLine(y) + shot.width());
    EXPECT_EQ(ZXingQRDecoder().decode(gray), std::vector<std::string>{"2026-06-12T12:00:00.900Z"});
    button(sheet, "Done")->click();
    EXPECT_EQ(m.closed, 1);
}

// The network query is held back by a promise the test fulfils only after the sheet has been
// destroyed. A close that waited for the query could end only through the query's own time limit,
// which sets waitedOut.
TEST_F(Sheets, ASheetClosedWhileItsWorkRunsNeitherWaitsNorTakesTheLateAnswer) {
    OpenSheetModel m(FirstRunSheet::TimeSlate{});
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    std::atomic<bool> waitedOut{false};
    auto query = std::make_shared<int>(0);  // lives as long as a copy of the query
    const std::weak_ptr<int> queryHeld = query;
    test::editActions(m.model, [&](SheetActions& a) {
        a.networkClockOffset = [released, &waitedOut, query]() -> std::optional<double> {
            // Waiting with a limit makes a sheet that does wait fail the check after 5 seconds; an
            // unlimited wait would hang the whole program.
            if (released.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) waitedOut = true;
            return 9.0;
        };
    });
    // Leaves only the hook's copies holding the counter. Once the model's hook is cleared as well,
    // queryHeld expires when the running query's copy is destroyed.
    query.reset();
    auto sheet = std::make_unique<TimeSlateSheet>(m.model, *m.model.sheets().shown());
    button(*sheet, "Done")->click();
    sheet.reset();  // the host drops the closed sheet at once
    release->set_value();
    EXPECT_FALSE(waitedOut) << "closing the sheet waited for the network query";
    // The answer arrives for a sheet that is gone: nothing to draw into. The
    // work's copy of the query goes when its thread has ended.
    test::editActions(m.model, [&](SheetActions& a) { a.networkClockOffset = nullptr; });
    // The query writes to waitedOut, a local of this test, so the test must not return before it
    // has ended. Ten seconds is longer than the query's own limit of five.
    ASSERT_TRUE(QTest::qWaitFor([&] { return queryHeld.expired(); }, 10000));
    m.queue.runReady();
    EXPECT_EQ(m.closed, 1);
}

TEST_F(Sheets, CameraSettingsQuietSwitchAndTheHelpButton) {
    OpenSheetModel m(FirstRunSheet::AvataSettings{});
    std::vector<bool> quiet;
    std::vector<std::string> help;
    SheetActions a = m.model.sheets().actions();
    a.lastAvataReport = [] { return std::optional(test::sampleReport(false)); };
    a.setAvataQuiet = [&](bool q) -> Result<void> {
        quiet.push_back(q);
        return {};
    };
    a.openHelp = [&](const std::string& topic) {
        // Checked inside the hook, as only here can the order be seen: after the click both the
        // close and the help have happened, and their sequence would be lost.
        EXPECT_EQ(m.closed, 1) << "the sheet closes first";
        help.push_back(topic);
    };
    m.model.sheets().connect(a);
    CameraSettingsSheet sheet(m.model, *m.model.sheets().shown());
    EXPECT_EQ(sheet.findChild<QLabel*>("summary")->text(), "2 of 5 clips are ready for Gyroflow.");
    EXPECT_FALSE(sheet.findChild<QCheckBox*>("quiet")->isChecked());
    // The list must hold exactly one true afterwards, so one change of the switch makes one save.
    sheet.findChild<QCheckBox*>("quiet")->setChecked(true);
    EXPECT_EQ(quiet, std::vector<bool>{true});
    button(sheet, "What are the best settings?")->click();
    EXPECT_EQ(help, std::vector<std::string>{"avata2-settings"});
}

TEST_F(Sheets, CameraSettingsQuietSwitchThatCannotBeSavedGoesBackAndIsLogged) {
    OpenSheetModel m(FirstRunSheet::AvataSettings{});
    SheetActions a = m.model.sheets().actions();
    a.lastAvataReport = [] { return std::optional(test::sampleReport(false)); };
    // The save fails as it would on a read-only drive. The switch then has to return to its old
    // position, so that it never shows a setting that was not stored, and the error's text goes
    // into the log line.
    a.setAvataQuiet = [](bool) -> Result<void> { return Error{EROFS, "prefs.json: Read-only file system"}; };
    m.model.sheets().connect(a);
    CameraSettingsSheet sheet(m.model, *m.model.sheets().shown());
    auto* quiet = sheet.findChild<QCheckBox*>("quiet");
    ASSERT_TRUE(quiet);
    quiet->setChecked(true);
    EXPECT_FALSE(quiet->isChecked());
    ASSERT_FALSE(m.model.log().empty());
    EXPECT_EQ(m.model.log().back().tag, "fail");
    EXPECT_TRUE(m.model.log().back().text.ends_with(
        "Camera-settings reminder switch NOT saved — prefs.json: Read-only file system."))
        << m.model.log().back().text;
}

// The close callbacks add different amounts to m.closed, so the total tells which sheets were
// closed: 1 for the first, 100 for About, 10 for the last. A late answer that closed About would
// show as an extra hundred.
TEST_F(Sheets, CardPermissionReturnAsksOnceAndALateAnswerLeavesOtherSheetsAlone) {
    OpenSheetModel m(FirstRunSheet::CardPermission{"SD_128.1"});
    std::vector<std::function<void(bool)>> pending;
    test::editActions(m.model, [&](SheetActions& a) {
        a.askCardPermissionAgain = [&](const std::string& card, std::function<void(bool)> done) {
            EXPECT_EQ(card, "SD_128.1");
            pending.push_back(std::move(done));
        };
    });
    {
        CardPermissionSheet sheet(m.model, *m.model.sheets().shown());
        showActive(sheet);
        // The second Return arrives while the first question is unanswered. It must not ask again,
        // so only one callback is pending.
        QTest::keyClick(&sheet, Qt::Key_Return);
        QTest::keyClick(&sheet, Qt::Key_Return);
        ASSERT_EQ(pending.size(), 1u) << "disabled while waiting";
        EXPECT_FALSE(sheet.findChild<QPushButton*>("ask")->isEnabled());
        EXPECT_TRUE(sheet.findChild<QWidget*>("waiting")->isVisible());

        pending[0](false);
        EXPECT_EQ(sheet.findChild<QLabel*>("message")->text(),
                  "Still blocked. Open the card in the file manager, give your user read access, then re-insert the card.");
        // Asking again takes away the old "Still blocked" line, so it cannot be taken for the
        // answer to the new question.
        sheet.askAgain();
        EXPECT_TRUE(sheet.findChild<QLabel*>("message")->isHidden());

        // "Not Now" while waiting; another sheet opens before the answer.
        button(sheet, "Not Now")->click();
        EXPECT_EQ(m.closed, 1);
        // Opens About while question two is still unanswered. The permission sheet object is alive
        // but no longer the one shown, which is the case where a granted answer could close the
        // wrong sheet.
        m.model.sheets().open(FirstRunSheet::About{}, [&] { m.closed += 100; });
        pending[1](true);
        EXPECT_TRUE(m.model.sheets().shown()) << "the late answer closes no other sheet";
    }
    // And after the sheet is gone altogether.
    pending[1](true);
    EXPECT_TRUE(m.model.sheets().shown());

    // Replaces About without running About's close callback, as the total at the end shows. This
    // is the counterpart to the late answers: a yes for the sheet that is shown does close it.
    m.model.sheets().open(FirstRunSheet::CardPermission{"SD_128.1"}, [&] { m.closed += 10; });
    CardPermissionSheet again(m.model, *m.model.sheets().shown());
    again.askAgain();
    pending.back()(true);
    EXPECT_FALSE(m.model.sheets().shown());
    // "Not Now" gave 1 and the granted answer 10. About's 100 is absent, so nothing closed it.
    EXPECT_EQ(m.closed, 11);
}

TEST_F(Sheets, EveryKindButTheDestinationHasItsSheet) {
    // The names are compared with QMetaObject::className, which includes the namespace. It comes
    // from the Q_OBJECT macro: a sheet class without it would report its base class and fail here.
    // A new kind of sheet needs a row here to be covered.
    const std::vector<std::pair<FirstRunDialog, const char*>> kinds = {
        {FirstRunSheet::LocalCopy{true}, "ferrow::LocalCopySheet"},
        {FirstRunSheet::LaneVerify{false}, "ferrow::LaneVerificationSheet"},
        {FirstRunSheet::CardPermission{"SD"}, "ferrow::CardPermissionSheet"},
        {FirstRunSheet::AvataSettings{}, "ferrow::CameraSettingsSheet"},
        {FirstRunSheet::Delivery{}, "ferrow::DeliverySheet"},
        {FirstRunSheet::About{}, "ferrow::AboutSheet"},
        {FirstRunSheet::TimeSlate{}, "ferrow::TimeSlateSheet"},
        {FirstRunSheet::MeasureClock{}, "ferrow::ClockMeasurementSheet"},
        {FirstRunSheet::FolderCard{}, "ferrow::FolderCardSheet"},
    };
    for (const auto& [dialog, type] : kinds) {
        OpenSheetModel m(dialog);
        // The test owns the returned sheet. It is declared after the model, so in each round it is
        // destroyed first, while the model it refers to still exists.
        std::unique_ptr<QWidget> sheet(createAppSheet(m.model, dialog));
        ASSERT_TRUE(sheet) << type;
        EXPECT_STREQ(sheet->metaObject()->className(), type);
    }
    OpenSheetModel dest(FirstRunSheet::Destination{});
    // No sheet is made for the destination here, and null says so. Callers of createAppSheet have
    // to expect it.
    EXPECT_EQ(createAppSheet(dest.model, *dest.model.sheets().shown()), nullptr);
}

}  // namespace
}  // namespace ferrow
