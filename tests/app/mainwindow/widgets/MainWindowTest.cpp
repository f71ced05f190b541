// The main window's widgets offscreen, driven by a model: what they show
// after the model changes (several times over, as the window's timer
// applies it), the question overlay and the sheet with their hosts, the
// log pane following new lines and the buttons' commands.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "../../shell/VirtualQueue.hpp"
#include "app/mainwindow/widgets/AppStyle.hpp"
#include "app/mainwindow/widgets/MainWindow.hpp"
#include "platform/ActiveLanes.hpp"

namespace ferrow {
namespace {

// One application for the whole test program, ended before the process's
// own statics are.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Offscreen at one pixel per point, whatever the caller's display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Both variables are read while QApplication is being constructed, so they have to be set
        // before it.
        qputenv("QT_SCALE_FACTOR", "1");
        // QApplication keeps a reference to argc, so the variable has to outlive this function.
        static int argc = 0;
        app_ = std::make_unique<QApplication>(argc, nullptr);
        applyAppStyle(*app_);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};
// The initializer registers the environment before main runs the tests; the variable itself is not
// used. GoogleTest owns the object and deletes it.
[[maybe_unused]] ::testing::Environment* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Members are destroyed in reverse order, so the window goes before the model, the lane numbers
// and the queue it works with. The window's clock captures this, so a fixture has to stay where it
// was built.
struct Fixture {
    test::VirtualQueue queue;
    // Callbacks handed to this scheduler are dropped, so work the lane numbers put off does not
    // run in these tests.
    ActiveLanes numbers{[](double, std::function<void()>) {}};
    AppModel model;
    std::unique_ptr<MainWindow> window;

    Fixture() : model(queue, true) {
        model.laneNumbers = &numbers;
        window = std::make_unique<MainWindow>(model, [this] { return queue.now(); });
        window->show();
    }
    MainViewWidget& view() { return *window->view(); }
    // Stands in for one tick of the window's timer. The events are processed as well, so that
    // pending layout and show events are handled before a test looks at the widgets.
    void refresh() {
        window->refresh();
        QApplication::processEvents();
    }
};

TEST(MainWindowWidgets, PanelsFollowTheModelThroughRepeatedChanges) {
    Fixture f;
    LaneState& lane = f.model.startLane("A", "CARD_A");
    lane.inventory = CardInventory{};
    lane.inventory->videos = {2, 2000, 0};
    f.refresh();
    EXPECT_EQ(f.view().controls()->sidePanel(), f.view().controls()->inventory());
    // A new inventory rebuilds the lines; so does a second and a third.
    for (int files = 3; files <= 5; ++files) {
        // Only the file count changes and the 2000 bytes stay, so the value runs from 3 to 5
        // files, each with 2 KB.
        f.model.lanes[0].inventory->videos.files = files;
        f.refresh();
        EXPECT_EQ(f.view().controls()->inventory()->state().lines[2].value,
                  std::to_string(files) + "  ·  2 KB");
    }

    // The status panel: rows come and go (the panorama row with its dots).
    f.model.lanes[0].inventory.reset();
    f.model.showStatusPanel = true;
    f.refresh();
    EXPECT_EQ(f.view().controls()->sidePanel(), f.view().controls()->statusPanel());
    // Rounds 0 and 2 have a dot and round 1 has none, so the row appears, goes and comes back.
    // Counting it, rather than looking for it, also catches a row left over or added twice.
    for (int round = 0; round < 3; ++round) {
        f.model.panoDots = round % 2 ? std::vector<AppModel::PanoDot>{}
                                     : std::vector<AppModel::PanoDot>{{"a", "SET — done", Theme::sky, false}};
        f.model.hudClock = AppModel::ClockLine{"clock " + std::to_string(round), round != 1};
        f.refresh();
        const auto& rows = f.view().controls()->statusPanel()->rows();
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.id == "pano"; }),
                  round % 2 ? 0 : 1);
    }

    // Two lanes: the lane list with one block each.
    f.model.startLane("B", "CARD_B").step = 2;
    f.refresh();
    EXPECT_EQ(f.view().passes()->form(), PassBars::Form::laneList);
    ASSERT_GE(f.view().passes()->blocks().size(), 2u);
    EXPECT_TRUE(f.view().passes()->blocks()[1]->header().endsWith("CARD_B"));
    // One lane left brings the single form back. Lane A's step was never set, and its title is
    // that of step 1.
    f.model.removeLane("B");
    f.refresh();
    EXPECT_EQ(f.view().passes()->form(), PassBars::Form::single);
    EXPECT_EQ(f.view().passes()->singleRows()[0]->title(), "Step 1 of 3 · Copying from card");
}

TEST(MainWindowWidgets, QuestionOverlayAndSheetShowTheirHosts) {
    Fixture f;
    f.refresh();
    EXPECT_FALSE(f.view().overlay()->isVisible());
    auto request = std::make_shared<DialogRequest>(DialogRequest::Mission{}, 60, [&] { return f.queue.now(); });
    f.model.runDialogs.push_back(request);
    f.refresh();
    EXPECT_TRUE(f.view().overlay()->isVisible());

    // Created without a parent; the ancestor check below shows that it has joined the overlay's
    // tree, where Qt deletes children with their parent.
    auto* host = new QPushButton("Answer");
    f.window->setQuestionHost(host);
    f.refresh();
    EXPECT_TRUE(host->isVisible());
    EXPECT_TRUE(f.view().overlay()->isAncestorOf(host));

    // The dimmed layer takes the clicks meant for the window under it.
    int snoozes = 0;
    f.window->commands().toggleSnooze = [&] { ++snoozes; };
    // QTest sends the click straight to the widget it is given, whatever lies over it, so this
    // proves the command is connected and not that the pilot could reach the button.
    QTest::mouseClick(f.view().controls()->snooze(), Qt::LeftButton);
    EXPECT_EQ(snoozes, 1) << "a direct click reaches the button (the test bypasses the layer)";
    // childAt takes a point in the view's own coordinates and finds the widget on top there, so
    // the button's centre is mapped to the view first.
    const QPoint snoozeCentre = f.view().controls()->snooze()->mapTo(&f.view(), f.view().controls()->snooze()->rect().center());
    EXPECT_EQ(f.view().childAt(snoozeCentre), f.view().overlay()) << "the layer lies over the buttons";

    f.model.runDialogs.clear();
    f.refresh();
    EXPECT_FALSE(f.view().overlay()->isVisible());

    f.model.firstRunDialog = FirstRunDialog{FirstRunSheet::About{}};
    auto* sheet = new QPushButton("Close");
    f.window->setSheetHost(sheet);
    f.refresh();
    EXPECT_TRUE(f.view().sheetLayer()->isVisible());
    EXPECT_TRUE(sheet->isVisible());
    // Measured in the view's coordinates, so 0 is the view's top edge.
    EXPECT_EQ(sheet->mapTo(&f.view(), QPoint(0, 0)).y(), 0) << "the sheet hangs from the top";
    f.model.firstRunDialog.reset();
    f.refresh();
    EXPECT_FALSE(f.view().sheetLayer()->isVisible());
}

TEST(MainWindowWidgets, LogBarTrayAndPane) {
    Fixture f;
    std::vector<bool> trays;
    // The tray button only calls the command; the tray opens because the command changes the model
    // and the next refresh applies it. Without the setLogTray call the tray would stay shut.
    f.window->commands().setLogTray = [&](bool open) {
        trays.push_back(open);
        f.model.setLogTray(open);
    };
    f.refresh();
    EXPECT_FALSE(f.view().tray()->isVisible());
    QTest::mouseClick(f.view().logBar()->trayButton(), Qt::LeftButton);
    f.refresh();
    EXPECT_EQ(trays, std::vector<bool>{true});
    EXPECT_TRUE(f.view().tray()->isVisible());
    EXPECT_EQ(f.view().logBar()->trayButton()->text(), "Hide Log ▾");
    // The 190 of the minimal passes block, 470 for the rest of the content and 250 for the open
    // tray: 910 in all.
    EXPECT_GE(f.window->view()->minimumHeight(), 190 + 470 + 250);

    // All 200 lines reach the pane in a single refresh, and the bar shows just the last of them.
    for (int i = 0; i < 200; ++i) f.model.addLog("line " + std::to_string(i), i % 2 ? "ok" : "fail");
    f.refresh();
    EXPECT_EQ(f.view().logPane()->lines(), 200u);
    EXPECT_EQ(f.view().logBar()->line()->text(), "line 199");
    auto* bar = f.view().logPane()->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum()) << "follows the newest line";
    // The app trims its log: the pane starts again from what is left.
    f.model.log.erase(f.model.log.begin(), f.model.log.begin() + 150);
    f.model.addLog("after the trim", "info");
    f.refresh();
    EXPECT_EQ(f.view().logPane()->lines(), 51u);
    EXPECT_TRUE(f.view().logPane()->toPlainText().startsWith("line 150"));

    QTest::mouseClick(f.view().logBar()->trayButton(), Qt::LeftButton);
    f.refresh();
    EXPECT_EQ(trays, (std::vector<bool>{true, false}));
    EXPECT_FALSE(f.view().tray()->isVisible());
}

TEST(MainWindowWidgets, StatusLineAndActionButtons) {
    Fixture f;
    f.model.graceTotal = 10;
    // The seconds left are rounded up, so 6.2 shows as 7.
    f.model.graceDeadline = f.queue.now() + test::VirtualQueue::span(6.2);
    f.refresh();
    EXPECT_EQ(f.view().statusLabel()->text(), "Transfer starts in 7s — press Snooze to cancel");
    EXPECT_TRUE(f.view().statusLabel()->font().bold());
    // The countdown takes the status line while a deadline is set; once it is cleared the model's
    // own status shows, no longer in bold.
    f.model.graceDeadline.reset();
    f.model.setStatus("Please stand by — reading the card");
    f.refresh();
    EXPECT_TRUE(f.view().busyShown());
    EXPECT_FALSE(f.view().statusLabel()->font().bold());

    // isVisibleTo tells whether the button would show along with the window, so the answer rests
    // on the button and the parents between them, not on the window's own state.
    EXPECT_FALSE(f.view().controls()->adjustClock()->isVisibleTo(f.window.get()));
    f.model.clockErrorSeconds = 900;
    f.model.pendingDeliveryCount = 1;
    f.refresh();
    EXPECT_TRUE(f.view().controls()->adjustClock()->isVisibleTo(f.window.get()));
    EXPECT_EQ(f.view().controls()->delivery()->text(), "Delivery (1)");
    int deliveries = 0;
    f.window->commands().openDelivery = [&] { ++deliveries; };
    QTest::mouseClick(f.view().controls()->delivery(), Qt::LeftButton);
    EXPECT_EQ(deliveries, 1);
}

}  // namespace
}  // namespace ferrow
