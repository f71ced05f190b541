// The Settings window driven offscreen: what showing, refreshing and closing
// do (read only), and what the pilot's clicks, choices and Return write.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/widgets/mainwindow/QtTheme.hpp"
#include "app/widgets/settings/SettingsControls.hpp"
#include "app/widgets/settings/SettingsWindow.hpp"
#include "app/views/settings/SettingsTabs.hpp"
#include "app/owner/AppModel.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/models/SettingsModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/StorageModel.hpp"
#include "app/base/LaunchOptions.hpp"
#include "app/base/VirtualQueue.hpp"
#include "foundation/JSONFileStore.hpp"
#include "support/TempFolder.hpp"

namespace ferrow {
namespace {

// One application for the whole test program, ended before the program
// exits (Qt's own globals are gone by the time statics are destroyed).
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Offscreen whatever ctest passes: the test list gives its
        // environment as separate entries, of which only the first arrives.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // Built here and not in the constructor, because the environment object is made during
        // static initialisation, before main runs. QApplication keeps references to argc_ and
        // argv_, so both are members and are declared before app_, which makes them outlive it.
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    // Thirteen letters and the closing null fill the 14 characters; a longer name needs a larger
    // array.
    char name_[14] = "settings-test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};
// GoogleTest takes ownership of the environment and deletes it itself. The variable exists only so
// that the registration runs before main.
[[maybe_unused]] ::testing::Environment* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// A window over a real model, with a temporary folder for its files and a bridge of stubs that
// count calls. Members are destroyed in reverse order, so the window goes before the model it
// shows, and the model before its queue and folder. The stubs hold this, so a fixture must stay
// where it was built.
struct Fixture {
    test::TempFolder tmp;
    test::VirtualQueue queue;
    AppModel model{queue, false};
    // Five callbacks share this one counter: zero proves that none of them ran, but another value
    // does not tell which did.
    int choosers = 0;  // folder and application choosers, staging choices, scans
    int deliveryRefreshes = 0;
    int stagingChecks = 0;
    std::unique_ptr<SettingsWindow> window;

    explicit Fixture(const JSONObject& prefs = {}, int tab = 0) {
        model.prefs().use(JSONFileStore(tmp / "prefs.json"));
        // With no preferences given no file is written, so such a test starts from missing keys
        // and sees the defaults. Given ones are on disk before the mirrors are loaded and the
        // window is built.
        if (!prefs.empty()) {
            EXPECT_TRUE(JSONFileStore(tmp / "prefs.json").save(prefs));
        }
        model.usePaths({.support = tmp.path()});
        model.settings().loadMirrors();
        // The tab is set before the window exists, so the window opens on it instead of switching
        // to it later.
        model.settings().showTab(tab);
        window = std::make_unique<SettingsWindow>(model);
        SettingsBridge b;
        b.stagingOptions = [] {
            return std::vector<StagingChoice>{{"Internal disk (default)", std::nullopt}, {"Choose Folder…", "__choose__"}};
        };
        b.stagingSelection = [] { return std::string("Internal disk (default)"); };
        b.chooseStaging = [this](const std::string&) { ++choosers; };
        b.choosePanoExportFolder = [this] { ++choosers; };
        b.chooseOpenApp = [this] { ++choosers; };
        b.renderExistingPanoramas = [this] { ++choosers; };
        b.stabilizeClips = [this] { ++choosers; };
        b.pendingDeliveryCount = [] { return 3; };
        b.refreshDelivery = [this] { ++deliveryRefreshes; };
        b.refreshStaging = [this] { ++stagingChecks; };
        // By default the studio is never found; a test that needs one replaces this through
        // window->bridge().
        b.locateStudio = [] { return std::optional<std::string>(); };
        window->setBridge(std::move(b));
    }
    template <typename W = QWidget>
    W* find(const QString& name) const {
        // A missing widget is recorded as a failure but does not end the test, and null is
        // returned. Callers that go on to use the pointer have to guard it with ASSERT_TRUE.
        W* w = window->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    void click(const QString& name) {
        // Looked up as QAbstractButton so that one helper serves both the switches and the push
        // buttons. Qt ignores click() on a disabled button.
        auto* w = find<QAbstractButton>(name);
        if (!w) return;
        w->click();  // what a mouse click does: clicked(), then the row's setter
    }
    void showTab(int tab) {
        // Choosing the tab that is already current makes Qt send no change signal, so a test that
        // wants a tab to open again has to leave it first.
        window->tabs()->setCurrentIndex(tab);
        QApplication::processEvents();
    }
    // Reads the file through a store of its own, so the tests compare what reached the disk and
    // not what the model holds in memory.
    JSONObject prefs() const { return JSONFileStore(tmp / "prefs.json").load(); }
};

TEST(SettingsWindow, ShapeTabsAndTheTabOfTheCommandLine) {
    // The option's word goes through LaunchOptions to a tab number: "advanced" becomes 2, the
    // third label in the list below.
    Fixture f({}, LaunchOptions({"--settings-tab=advanced"}).settingsTab());
    EXPECT_EQ(f.window->windowTitle(), "Ferrow Settings");
    EXPECT_EQ(f.window->size(), QSize(580, 600));
    EXPECT_EQ(f.window->minimumSize(), f.window->maximumSize()) << "not resizable";
    EXPECT_FALSE(f.window->windowFlags() & Qt::WindowMinimizeButtonHint);
    QStringList labels;
    for (int i = 0; i < f.window->tabs()->count(); ++i) labels << f.window->tabs()->tabText(i);
    EXPECT_EQ(labels, (QStringList{"General", "Checks", "Advanced", "Panoramas", "FPV", "360"}));
    f.window->show();
    EXPECT_EQ(f.window->tabs()->currentIndex(), 2) << "--settings-tab=advanced opens Advanced";

    // Choosing a tab is kept on the model; the model's tab set elsewhere switches it.
    f.showTab(4);
    EXPECT_EQ(f.model.settings().tab(), 4);
    // This changes the model alone; the tab bar follows at the next refresh(). The other
    // direction, tested just before, needs no refresh.
    f.model.settings().showTab(1);
    f.window->refresh();
    EXPECT_EQ(f.window->tabs()->currentIndex(), 1);
    f.window->close();
    f.window->show();
    EXPECT_EQ(f.window->tabs()->currentIndex(), 1) << "reopened on the tab last shown";
}

TEST(SettingsWindow, TheGeneralTabChecksTheDrivesAgainEachTimeItOpens) {
    // Starting on Advanced keeps the opening of the window itself out of the count, so that each
    // later check can be put down to one switch to General.
    Fixture f({}, 2);
    f.window->show();
    EXPECT_EQ(f.stagingChecks, 0) << "opened on Advanced";
    f.showTab(0);
    EXPECT_EQ(f.stagingChecks, 1);
    f.window->refresh();
    EXPECT_EQ(f.stagingChecks, 1) << "not at every refresh";
    // General is left and entered again, since only a change of tab counts as opening it: one
    // check from the first visit and one from this make 2.
    f.showTab(1);
    f.showTab(0);
    EXPECT_EQ(f.stagingChecks, 2);
}

TEST(SettingsWindow, ShowingRefreshingAndClosingNeverWriteNorChoose) {
    // Values the controls cannot show as they stand: 45 minutes is not in the snooze list, "png"
    // has no segment, the style is a number and the URL has spaces around it. A control that wrote
    // back its own reading of such a value would change the file.
    const JSONObject stored{{"snooze_minutes", 45}, {"panorama_export_format", "png"}, {"gyroflow_style", 7},
                            {"send_logs_to_bw", false}, {"victorialogs_url", " http://h:9428 "}};
    Fixture f(stored);
    const auto file = f.tmp / "prefs.json";
    // A day in the past, so that even a write within the same clock tick as the setup would move
    // the file's time.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    std::filesystem::last_write_time(file, old);
    f.window->show();
    // The second round returns to tabs that have already been built and filled, where setting a
    // control again could pass for a pilot's change.
    for (int round = 0; round < 2; ++round) {
        for (int tab = 0; tab < 6; ++tab) {
            f.showTab(tab);
            f.window->refresh();
        }
    }
    f.window->close();
    f.window->show();
    f.window->refresh();
    // The status panel switch follows the model while shown, without writing.
    f.showTab(0);
    auto* panel = f.find<SwitchButton>("switch:Show technical status panel");
    ASSERT_TRUE(panel);
    EXPECT_FALSE(panel->isChecked());
    // Changes the model's value without storing it; the switch takes it over at the refresh, and
    // the file's time below shows that doing so wrote nothing.
    f.model.settings().showStatusPanelUnsaved(true);
    f.window->refresh();
    EXPECT_TRUE(panel->isChecked());
    EXPECT_EQ(std::filesystem::last_write_time(file), old) << "prefs.json was written";
    EXPECT_FALSE(std::filesystem::exists(f.tmp / "prefs.json.lock")) << "an update ran";
    EXPECT_TRUE(f.model.log().empty());
    EXPECT_EQ(f.choosers, 0);
    // Qt uses index -1 for a combo box with nothing selected, so an unlisted length is not shown
    // as a neighbouring one.
    EXPECT_EQ(f.find<QComboBox>("snooze")->currentIndex(), -1) << "45 selects nothing";
}

TEST(SettingsWindow, AFlipWritesOnceAndTheSnoozeChoiceWritesItsMinutes) {
    Fixture f({}, 1);
    f.window->show();
    auto* verify = f.find<SwitchButton>("switch:Verify copies of photo cards");
    ASSERT_TRUE(verify);
    EXPECT_TRUE(verify->isChecked()) << "a fresh prefs.json";
    f.click("switch:Verify copies of photo cards");
    EXPECT_FALSE(verify->isChecked());
    // The switch and its key run opposite ways: verifying switched off is stored as
    // skip_pass2_photographer = true.
    EXPECT_EQ(f.prefs().getBool("skip_pass2_photographer"), true);
    ASSERT_EQ(f.model.log().size(), 1u);
    // Searched for from the closing bracket on, so the test does not depend on what the log line
    // has in front of it.
    EXPECT_NE(f.model.log()[0].text.find("] Pass 2 verification disabled for stills cards (Fuji/Osmo) — takes effect on "
                                       "the next card inserted."),
              std::string::npos);

    f.showTab(0);
    auto* snooze = f.find<QComboBox>("snooze");
    ASSERT_TRUE(snooze);
    EXPECT_EQ(snooze->currentText(), "2 hours") << "a missing key";
    // Qt sends activated() when a user picks an entry, but not when code calls setCurrentIndex(),
    // so the signal is sent by hand. Entry 4 has to store 240 minutes.
    emit snooze->activated(4);
    EXPECT_EQ(f.prefs().getInt("snooze_minutes"), 240);
    EXPECT_EQ(f.model.log().size(), 1u) << "the snooze length logs nothing";
    // Accelerated Caching shows the model's value: with no storage folder the
    // model leaves it off, and so does the switch.
    std::vector<bool> asked;
    // This stub notes the request and leaves the model alone. The click therefore asks once for
    // true, and the switch falls back to the model's value, off.
    f.window->bridge().setAcceleratedCaching = [&](bool on) { asked.push_back(on); };
    f.click("switch:Accelerated Caching");
    EXPECT_EQ(asked, std::vector<bool>{true});
    EXPECT_FALSE(f.find<SwitchButton>("switch:Accelerated Caching")->isChecked());
    EXPECT_EQ(f.find<QPushButton>("delivery")->text(), "Delivery (3)");
    // One click does two things: it refreshes the delivery count through the bridge and puts the
    // delivery sheet up on the model.
    f.click("delivery");
    EXPECT_EQ(f.deliveryRefreshes, 1);
    ASSERT_TRUE(f.model.sheets().shown());
    EXPECT_EQ(firstRunDialogID(*f.model.sheets().shown()), "delivery");
}

// The switch waits while its kept-copies folder is tried in the background:
// disabled, off, "checking…" beside it; it turns on when the try answers.
TEST(SettingsWindow, TheCachingSwitchWaitsForItsFolderTry) {
    Fixture f;
    ASSERT_TRUE(f.model.storage().setStorageArea(f.tmp.folder("kept")));
    // Setting the folder starts a measurement of its own. It has to end first, or the wait after
    // the click could not be told from this one.
    ASSERT_TRUE(f.queue.runUntil([&] { return !f.model.storage().measuring(); }));
    // Here the request goes on to the model, unlike in the test before, so the click starts a real
    // try of the folder.
    f.window->bridge().setAcceleratedCaching = [&](bool on) { f.model.storage().setAcceleratedCaching(on); };
    f.showTab(0);
    auto* toggle = f.find<SwitchButton>("switch:Accelerated Caching");
    auto* note = f.find<QLabel>("acceleratedNote");
    ASSERT_TRUE(toggle && note);
    // The window is never shown in this test, so isVisible() would be false for every child.
    // isHidden() tells whether the label itself was hidden.
    EXPECT_TRUE(note->isHidden());

    // The queue is not run between the click and the checks below, which holds the try in its
    // unanswered state.
    f.click("switch:Accelerated Caching");
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_FALSE(toggle->isChecked()) << "off until the try answers";
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(note->text(), "checking…");

    // The answer reaches the model when the queue runs; the refresh after it carries the answer
    // into the switch and hides the note.
    ASSERT_TRUE(f.queue.runUntil([&] { return !f.model.storage().measuring(); }));
    f.window->refresh();
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(note->isHidden());
    EXPECT_EQ(f.prefs().getBool("accelerated_caching"), true);
}

TEST(SettingsWindow, ActionSwitchesGoOffWhenTheWindowOrTheirSheetCloses) {
    Fixture f({}, 2);
    f.window->show();
    f.window->refresh();
    f.click("switch:Ask again about skipped cameras");
    // This switch opens the destination sheet and stays on while the sheet is up; the other one
    // clears the skipped serials at once.
    f.click("switch:Upload destination");
    auto* skipped = f.find<SwitchButton>("switch:Ask again about skipped cameras");
    auto* upload = f.find<SwitchButton>("switch:Upload destination");
    ASSERT_TRUE(skipped && upload);
    EXPECT_TRUE(skipped->isChecked());
    EXPECT_TRUE(upload->isChecked());
    // substr(9) drops the nine characters before the closing bracket, so the rest can be compared
    // whole.
    EXPECT_EQ(f.model.log().back().text.substr(9), "] Skipped serials cleared — they will be offered again.");

    f.window->refresh();
    f.model.sheets().closeFirstRun();  // the pilot closed the destination sheet
    f.window->refresh();
    EXPECT_FALSE(upload->isChecked());
    EXPECT_TRUE(skipped->isChecked()) << "stays on, showing its note, until the window closes";

    // Closing only hides the window, so the pointers found above stay good, and reopening shows
    // the same switches reset.
    f.window->close();
    f.window->show();
    EXPECT_FALSE(skipped->isChecked());
    // Takes the last label under the switch's parent as its caption, so a label added after it
    // there would break this check. The usual caption has to be back in place of the note.
    auto* caption = skipped->parentWidget()->findChildren<QLabel*>().back();
    EXPECT_EQ(caption->text().toStdString(),
              "Cameras you skipped, or that timed out, are not asked about again unless you switch this on.");
}

TEST(SettingsWindow, TheLogFieldStoresTheTrimmedURLOnReturnOnly) {
    Fixture f({}, 2);
    f.window->show();
    auto* url = f.find<QLineEdit>("victoriaLogsURL");
    ASSERT_TRUE(url);
    EXPECT_FALSE(url->isVisible()) << "switch on: no URL field";
    // Switching the sending off stores false and brings the URL field into view without a refresh.
    // isVisible() can tell because the window is shown and Advanced is its current tab.
    f.click("switch:Send my run logs to Brantwell (beta program)");
    EXPECT_TRUE(url->isVisible());
    EXPECT_EQ(f.prefs().getBool("send_logs_to_bw"), false);
    ASSERT_EQ(f.model.log().size(), 1u);
    EXPECT_EQ(f.model.log()[0].text.substr(9), "] Sending run logs to Brantwell is OFF.");

    // The spaces at both ends are there to be trimmed: the stored value loses them but keeps its
    // final slash.
    QTest::keyClicks(url, " http://h:9428/ ");
    EXPECT_FALSE(f.prefs().contains("victorialogs_url")) << "typing stores nothing";
    QTest::keyClick(url, Qt::Key_Return);
    EXPECT_EQ(f.prefs().getString("victorialogs_url"), "http://h:9428/");
    // Only the stored value is trimmed; the field keeps the text as typed.
    EXPECT_EQ(url->text(), " http://h:9428/ ");
    EXPECT_EQ(f.model.log().size(), 1u);
}

// PanoVolo and Gyroflow are looked for in the background: their rows say
// so until the first answer, as the studio's does, instead of "not found".
// "Get PanoVolo…" opens the help that tells how to install it.
TEST(SettingsWindow, TheRenderersSayCheckingUntilTheirSearchAnswersAndGetPanoVoloOpensItsHelp) {
    Fixture f({}, 3);
    bool searched = false;
    // Holds searched by reference, so changing that variable changes what both rows are told at
    // the next refresh. The other fields of the view keep their defaults, which read as not found
    // once searched is true.
    const auto renderer = [&] {
        RendererView r;
        r.searched = searched;
        return r;
    };
    f.window->bridge().panorama = renderer;
    f.window->bridge().stabilizer = renderer;
    std::vector<std::string> topics;
    f.window->bridge().openHelp = [&](const std::string& topic) { topics.push_back(topic); };
    f.window->show();
    f.window->refresh();
    EXPECT_EQ(f.find<QLabel>("panoVoloStatus")->text(), "Checking…");
    EXPECT_EQ(f.find<QLabel>("gyroflowStatus")->text(), "Checking…");

    searched = true;
    f.window->refresh();
    EXPECT_EQ(f.find<QLabel>("panoVoloStatus")->text(), "Not found on this computer");
    EXPECT_EQ(f.find<QLabel>("gyroflowStatus")->text(), "Not found on this computer");

    f.click("getPanoVolo");
    // Comparing the whole list also proves that the click opened the help exactly once.
    EXPECT_EQ(topics, std::vector<std::string>{SettingsTabs::panoramaHelpTopic});
    EXPECT_EQ(f.find<QPushButton>("getPanoVolo")->text(), "Get PanoVolo…") << "no web address to show";
}

TEST(SettingsWindow, MissingToolsShowInOrangeAndDisableTheirButtons) {
    Fixture f({}, 5);
    f.window->show();
    auto* status = f.find<QLabel>("studioStatus");
    ASSERT_TRUE(status);
    // The studio is looked for in the background: the tab says so until
    // the answer arrives.
    EXPECT_EQ(status->text(), "Checking…");
    EXPECT_FALSE(f.find<QWidget>("studioLink")->isVisible());
    // The search answers through the queue and sets the label itself; no refresh is called here.
    ASSERT_TRUE(f.queue.runUntil([&] { return status->text() != "Checking…"; }));
    EXPECT_EQ(status->text(), "Not found on this computer");
    EXPECT_EQ(status->palette().color(QPalette::WindowText), toQColor(Theme::system::orange));
    EXPECT_TRUE(f.find<QWidget>("studioLink")->isVisible());

    // The fixture's bridge sets neither panorama nor stabilizer. Without them the tab says "not
    // found" straight away, with no "Checking…" before it, and the buttons that need the tools are
    // disabled.
    f.showTab(3);
    EXPECT_EQ(f.find<QLabel>("panoVoloStatus")->text(), "Not found on this computer");
    EXPECT_FALSE(f.find<QPushButton>("Render previews…")->isEnabled());
    f.showTab(4);
    EXPECT_FALSE(f.find<QPushButton>("Stabilize clips…")->isEnabled());
    EXPECT_FALSE(f.find<QPushButton>("Camera settings…")->isEnabled());

    // Installed since, with a version: looked for again as the tab comes
    // into view, off the window's thread; the version in the primary
    // colour, no link.
    std::atomic<bool> onTheWindowsThread{false};
    // The test body runs on the window's own thread, so its id is the one to compare with. The
    // callbacks run on another thread, hence the atomic flag, and they hold these locals by
    // reference, so the search has to end before the test does.
    const auto windowThread = std::this_thread::get_id();
    // Replaced while the FPV tab is showing; the switch to tab 5 below is what starts the new
    // search.
    f.window->bridge().locateStudio = [&] {
        if (std::this_thread::get_id() == windowThread) onTheWindowsThread = true;
        return std::optional<std::string>("/usr/bin/dji-studio");
    };
    f.window->bridge().studioVersion = [&](const std::string&) {
        if (std::this_thread::get_id() == windowThread) onTheWindowsThread = true;
        return std::optional<std::string>("2.1.4");
    };
    f.showTab(5);
    // The label may still hold the earlier answer at first, so the wait is for the version itself
    // and not for any change of text.
    ASSERT_TRUE(f.queue.runUntil([&] { return status->text() == "2.1.4"; }));
    EXPECT_FALSE(onTheWindowsThread);
    EXPECT_EQ(status->palette().color(QPalette::WindowText), toQColor(Theme::system::primaryText));
    EXPECT_FALSE(f.find<QWidget>("studioLink")->isVisible());
}

TEST(SettingsWindow, SegmentsWriteTheirValues) {
    Fixture f(JSONObject{{"panorama_export_format", "png"}}, 3);
    f.window->show();
    auto* format = f.find<SegmentedControl>("exportFormat");
    ASSERT_TRUE(format);
    // A stored value without a segment leaves all of them unselected, where a missing one selects
    // the first, as the look does further down.
    EXPECT_EQ(format->selected(), std::nullopt) << "a value no segment has";
    // Segments count from 0, so the third one stores "both", and the control then shows it as
    // selected.
    format->segment(2)->click();
    EXPECT_EQ(f.prefs().getString("panorama_export_format"), "both");
    EXPECT_EQ(format->selected(), 2);
    f.showTab(4);
    auto* look = f.find<SegmentedControl>("look");
    ASSERT_TRUE(look);
    // No gyroflow_style was stored, so the first segment stands selected by default; clicking the
    // second stores "rush".
    EXPECT_EQ(look->selected(), 0);
    look->segment(1)->click();
    EXPECT_EQ(f.prefs().getString("gyroflow_style"), "rush");
    EXPECT_TRUE(f.model.log().empty()) << "the format and the look log nothing";
}

}  // namespace
}  // namespace ferrow
