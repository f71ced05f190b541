// The main window's widgets offscreen, driven by a model: what they show
// after the model changes (several times over, as the window's timer
// applies it), the question overlay and the sheet with their hosts (laid
// out when their content arrives, clickable through each other, holding the
// keyboard), the log pane following new lines and the buttons' commands.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "app/base/VirtualQueue.hpp"
#include "app/widgets/dialogs/FirstRunHost.hpp"
#include "app/widgets/dialogs/MissionDialog.hpp"
#include "app/widgets/dialogs/RunDialogHost.hpp"
#include "app/widgets/mainwindow/AppStyle.hpp"
#include "destinations/DeliveryPending.hpp"
#include "app/widgets/mainwindow/MainWindow.hpp"
#include "app/widgets/mainwindow/SidePanels.hpp"
#include "app/widgets/mainwindow/WidgetKit.hpp"
#include "gallery/Legibility.hpp"
#include "foundation/ProcessRunner.hpp"
#include "platform/ActiveLanes.hpp"
#include "support/Environment.hpp"
#include "support/TempFolder.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/PanoramaModel.hpp"
#include "app/models/PilotIDModel.hpp"
#include "app/models/SettingsModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/StorageModel.hpp"
#include "app/models/WindowModel.hpp"

namespace ferrow {
namespace {

// One application for the whole test program, ended before the process's
// own statics are.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Offscreen at one pixel per point, whatever the caller's display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_SCALE_FACTOR", "1");
        static int argc = 0;
        app_ = std::make_unique<QApplication>(argc, nullptr);
        applyAppStyle(*app_, referenceBodyPoints);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};
[[maybe_unused]] ::testing::Environment* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

struct Fixture {
    test::VirtualQueue queue;
    ActiveLanes numbers{[](double, std::function<void()>) {}};
    AppModel model;
    std::unique_ptr<MainWindow> window;

    Fixture() : model(queue, true) {
        model.lanes().useNumbers(&numbers);
        window = std::make_unique<MainWindow>(model, [this] { return queue.now(); });
        window->show();
    }
    MainViewWidget& view() { return *window->view(); }
    void refresh() {
        window->refresh();
        QApplication::processEvents();
    }
};

TEST(MainWindowWidgets, PanelsFollowTheModelThroughRepeatedChanges) {
    Fixture f;
    f.model.lanes().start("A", "CARD_A");
    f.model.lanes().amendLane("A", [](LaneState& lane) {
        lane.inventory = CardInventory{};
        lane.inventory->videos = {2, 2000, 0};
    });
    f.refresh();
    EXPECT_EQ(f.view().controls()->sidePanel(), f.view().controls()->inventory());
    // A new inventory rebuilds the lines; so does a second and a third.
    for (int files = 3; files <= 5; ++files) {
        ASSERT_FALSE(f.model.lanes().empty());
        f.model.lanes().amend(0, [&](LaneState& l) { l.inventory->videos.files = files; });
        f.refresh();
        EXPECT_EQ(f.view().controls()->inventory()->state().lines[2].value,
                  std::to_string(files) + "  ·  2 KB");
    }

    // The status panel: rows come and go (the panorama row with its dots).
    f.model.lanes().amend(0, [&](LaneState& l) { l.inventory.reset(); });
    f.model.settings().showStatusPanelUnsaved(true);
    f.refresh();
    EXPECT_EQ(f.view().controls()->sidePanel(), f.view().controls()->statusPanel());
    for (int round = 0; round < 3; ++round) {
        f.model.panorama().seed(round % 2 ? std::vector<PanoramaQueue::SetState>{}
                                          : std::vector<PanoramaQueue::SetState>{
                                                {"SET", PanoramaQueue::Phase::done, "/p/SET"}});
        f.model.status().clockChecked({"clock " + std::to_string(round), round != 1});
        f.refresh();
        const auto& rows = f.view().controls()->statusPanel()->rows();
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.id == "pano"; }),
                  round % 2 ? 0 : 1);
    }

    // Two lanes: the lane list with one block each.
    f.model.lanes().start("B", "CARD_B");
    f.model.lanes().amendLane("B", [](LaneState& l) { l.step = 2; });
    f.refresh();
    EXPECT_EQ(f.view().passes()->form(), PassBars::Form::laneList);
    ASSERT_GE(f.view().passes()->blocks().size(), 2u);
    EXPECT_TRUE(f.view().passes()->blocks()[1]->header().endsWith("CARD_B"));
    f.model.lanes().remove("B");
    f.refresh();
    EXPECT_EQ(f.view().passes()->form(), PassBars::Form::single);
    ASSERT_FALSE(f.view().passes()->singleRows().empty());
    EXPECT_EQ(f.view().passes()->singleRows()[0]->title(), "Step 1 of 3 · Copying from card");
}

// Lanes taller than the room the window gives them scroll, and a scroll bar
// then shows that the list goes on (a laptop's screen with two cards); lanes
// that fit show none.
TEST(MainWindowWidgets, TheLaneListScrollsWithAScrollBarWhenItDoesNotFit) {
    Fixture f;
    for (const char* card : {"A", "B", "C", "D"}) f.model.lanes().start(card, std::string("CARD_") + card);
    f.refresh();
    ASSERT_EQ(f.view().passes()->form(), PassBars::Form::laneList);
    QScrollArea* scroll = f.view().passes()->laneScroll();
    scroll->setFixedHeight(120);
    f.refresh();
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the list scrolls";
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisibleTo(scroll)) << "and shows it";
    scroll->setFixedHeight(4000);
    f.refresh();
    QApplication::processEvents();
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisibleTo(scroll)) << "lanes that fit show no scroll bar";
}

TEST(MainWindowWidgets, QuestionOverlayAndSheetShowTheirHosts) {
    Fixture f;
    f.refresh();
    EXPECT_FALSE(f.view().overlay()->isVisible());
    auto request = std::make_shared<DialogRequest>(question::Mission{}, 60, [&] { return f.queue.now(); });
    f.model.lanes().ask(request);
    f.refresh();
    EXPECT_TRUE(f.view().overlay()->isVisible());

    auto* host = new QPushButton("Answer");
    f.window->setQuestionHost(host);
    f.refresh();
    EXPECT_TRUE(host->isVisible());
    EXPECT_TRUE(f.view().questionCard()->isAncestorOf(host));

    // The dimmed layer takes the clicks meant for the window under it.
    int snoozes = 0;
    f.window->commands().toggleSnooze = [&] { ++snoozes; };
    QTest::mouseClick(f.view().controls()->snooze(), Qt::LeftButton);
    EXPECT_EQ(snoozes, 1) << "a direct click reaches the button (the test bypasses the layer)";
    const QPoint snoozeCentre = f.view().controls()->snooze()->mapTo(&f.view(), f.view().controls()->snooze()->rect().center());
    EXPECT_EQ(f.view().childAt(snoozeCentre), f.view().overlay()) << "the layer lies over the buttons";

    f.model.lanes().dismiss(request);
    f.refresh();
    EXPECT_FALSE(f.view().overlay()->isVisible());

    f.model.sheets().show(FirstRunDialog{FirstRunSheet::About{}});
    auto* sheet = new QPushButton("Close");
    f.window->setSheetHost(sheet);
    f.refresh();
    EXPECT_TRUE(f.view().sheetLayer()->isVisible());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->mapTo(&f.view(), QPoint(0, 0)).y(), 0) << "the sheet hangs from the top";
    f.model.sheets().closeFirstRun();
    f.refresh();
    EXPECT_FALSE(f.view().sheetLayer()->isVisible());
}

// The one-line texts of the status panel, the card-contents panel and the
// log bar are drawn whole: an underscore and the descenders show, so that
// "root_000001" never reads "root 000001".
TEST(MainWindowWidgets, UnderscoresAndDescendersAreDrawnWhole) {
    Fixture f;
    f.model.pilot().resolve(std::string("root_000001"));
    f.model.log().add("[14:30:00] Card MULTI_CAM_0007 copied: typography, jpg_q", "info");
    f.model.lanes().start("A", "MULTI_CAM_0007");
    f.model.lanes().amendLane("A", [](LaneState& lane) {
        lane.hudCard = "MULTI_CAM_0007";
        lane.inventory = CardInventory{};
        lane.inventory->videos = {2, 2000, 0};
    });
    f.model.settings().showStatusPanelUnsaved(true);
    const auto shows = [&](const QString& text) {
        for (ElidedLabel* label : gallery::oneLineLabels(*f.window))
            if (label->isVisible() && label->text().contains(text)) return true;
        return false;
    };
    for (const bool inventory : {true, false}) {
        SCOPED_TRACE(inventory ? "card contents" : "status panel");
        if (!inventory) f.model.lanes().amend(0, [](LaneState& l) { l.inventory.reset(); });
        f.refresh();
        EXPECT_TRUE(shows("MULTI_CAM_0007"));
        EXPECT_TRUE(shows("jpg_q")) << "the log bar";
        if (!inventory) {
            EXPECT_TRUE(shows("root_000001")) << "the pilot ID row";
        }
        EXPECT_EQ(gallery::cutLabels(*f.window), std::vector<std::string>{});
    }
}

// The same at every size the window's fonts come in, in the app's font and
// in the monospaced one the log bar and the values use.
TEST(MainWindowWidgets, AOneLineLabelHoldsItsLineAtEverySize) {
    QWidget holder;
    std::vector<ElidedLabel*> labels;
    for (const bool mono : {false, true}) {
        for (double points = 7; points <= 18; points += 0.5) {
            auto* label = new ElidedLabel(Qt::ElideRight, &holder);
            label->setFont(mono ? monoFont(points) : appFont(points));
            label->setText("root_000001 MULTI_CAM gjpqy");
            label->resize(label->sizeHint());
            labels.push_back(label);
        }
    }
    holder.show();
    QApplication::processEvents();
    EXPECT_EQ(gallery::cutLabels(holder), std::vector<std::string>{});
}

// A row with an orange suffix whose value changes keeps the whole value in
// view, and the suffix follows the new value ("20mm" was drawn "20m…" after
// a shorter first value).
TEST(MainWindowWidgets, AStatusRowWithASuffixShowsItsChangedValueWhole) {
    StatusPanelWidget panel;
    panel.resize(360, 260);
    const auto rowsWith = [](const std::string& lens, const std::string& suffix) {
        return std::vector<StatusPanel::HUDRow>{
            {.id = "sources", .label = "Sources", .text = "idle", .color = LocalCopy::HUDColor::gray, .suffix = "", .shorter = {}},
            {.id = "lens", .label = "Lens", .text = lens, .color = LocalCopy::HUDColor::gray, .suffix = suffix, .shorter = {}}};
    };
    const auto show = [&](const std::vector<StatusPanel::HUDRow>& rows) {
        panel.apply(rows, Indicators::LaneDots{}, Indicators::PanoDots{}, Indicators::ClockBadge{});
        panel.show();
        QApplication::processEvents();
    };
    const auto shownTexts = [&] {
        std::vector<std::string> texts;
        for (const auto* widget : panel.findChildren<QWidget*>()) {
            if (const auto* elided = dynamic_cast<const ElidedLabel*>(widget)) texts.push_back(elided->text().toStdString());
            if (const auto* label = dynamic_cast<const QLabel*>(widget)) texts.push_back(label->text().trimmed().toStdString());
        }
        return texts;
    };
    show(rowsWith("—", "inferred"));
    show(rowsWith("20mm", "inferred"));
    EXPECT_EQ(gallery::cutLabels(panel), std::vector<std::string>{});
    EXPECT_THAT(shownTexts(), ::testing::Contains("20mm"));
    show(rowsWith("24mm wide lens", "guessed"));
    EXPECT_EQ(gallery::cutLabels(panel), std::vector<std::string>{});
    EXPECT_THAT(shownTexts(), ::testing::Contains("24mm wide lens"));
    EXPECT_THAT(shownTexts(), ::testing::Contains("guessed"));
    EXPECT_THAT(shownTexts(), ::testing::Not(::testing::Contains("inferred")));
}

TEST(MainWindowWidgets, LogBarTrayAndPane) {
    Fixture f;
    std::vector<bool> trays;
    f.window->commands().setLogTray = [&](bool open) {
        trays.push_back(open);
        f.model.window().setLogTray(open);
    };
    f.refresh();
    EXPECT_FALSE(f.view().tray()->isVisible());
    QTest::mouseClick(f.view().logBar()->trayButton(), Qt::LeftButton);
    f.refresh();
    EXPECT_EQ(trays, std::vector<bool>{true});
    EXPECT_TRUE(f.view().tray()->isVisible());
    EXPECT_EQ(f.view().logBar()->trayButton()->text(), "Hide Log ▾");
    EXPECT_GE(f.view().contentScroll()->widget()->minimumHeight(), 190 + 470 + 250);

    for (int i = 0; i < 200; ++i) f.model.log().add("line " + std::to_string(i), i % 2 ? "ok" : "fail");
    f.refresh();
    EXPECT_EQ(f.view().logPane()->lines(), 200u);
    EXPECT_EQ(f.view().logBar()->line()->text(), "line 199");
    auto* bar = f.view().logPane()->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum()) << "follows the newest line";
    // The app trims its log: the pane starts again from what is left.
    f.model.log().dropOldest(150);
    f.model.log().add("after the trim", "info");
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
    f.model.lanes().setGrace(f.queue.now() + test::VirtualQueue::span(6.2), 10);
    f.refresh();
    EXPECT_EQ(f.view().statusLabel()->text(), "Transfer starts in 7s — press Snooze to cancel");
    EXPECT_TRUE(f.view().statusLabel()->font().bold());
    f.model.lanes().endGrace();
    f.model.status().setText("Please stand by — reading the card");
    f.refresh();
    EXPECT_TRUE(f.view().busyShown());
    EXPECT_FALSE(f.view().statusLabel()->font().bold());

    EXPECT_FALSE(f.view().controls()->adjustClock()->isVisibleTo(f.window.get()));
    f.model.status().clockLevel(900, "");
    auto kept = DeliveryPending::inMemory();
    (void)kept->record({"CARD", "20261116", "Sunset", "/kept/Sunset", "/kept", "dest", "Folder"}, "2026-11-16T10:00:00Z");
    f.model.storage().useDelivery(kept);
    f.model.storage().refreshDelivery();
    ASSERT_TRUE(f.queue.runUntil([&] { return !f.model.storage().measuring(); }));
    f.refresh();
    EXPECT_TRUE(f.view().controls()->adjustClock()->isVisibleTo(f.window.get()));
    EXPECT_EQ(f.view().controls()->delivery()->text(), "Delivery (1)");
    int deliveries = 0;
    f.window->commands().openDelivery = [&] { ++deliveries; };
    QTest::mouseClick(f.view().controls()->delivery(), Qt::LeftButton);
    EXPECT_EQ(deliveries, 1);
}

// The window with the application's own question and sheet hosts.
struct HostedFixture : Fixture {
    RunDialogHost* questions = new RunDialogHost(model);
    FirstRunHost* sheets = new FirstRunHost(model);

    HostedFixture() {
        window->setQuestionHost(questions);
        window->setSheetHost(sheets);
        refresh();
    }
    std::shared_ptr<DialogRequest> ask(DialogRequest::Kind kind) {
        auto request = std::make_shared<DialogRequest>(std::move(kind), 60, [this] { return queue.now(); });
        model.present(request);
        return request;
    }
    // What lies under the centre of `target` in the window.
    QWidget* under(QWidget* target) {
        return window->childAt(target->mapTo(window.get(), target->rect().center()));
    }
    // A click where `target` is drawn, delivered as the window system
    // delivers it: to whatever lies there.
    void clickOnScreen(QWidget* target) {
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, target->mapTo(window.get(), target->rect().center()));
        QApplication::processEvents();
    }
    // The card and every button in it are drawn at least at their size
    // hints, and each button is what lies under its centre.
    void expectLaidOut(QWidget* content, QWidget* frame, const char* what) {
        ASSERT_NE(content, nullptr) << what;
        EXPECT_GE(frame->width(), content->sizeHint().width()) << what;
        EXPECT_GE(frame->height(), content->sizeHint().height()) << what;
        EXPECT_GE(content->height(), content->sizeHint().height()) << what;
        const auto buttons = content->findChildren<QPushButton*>();
        EXPECT_FALSE(buttons.isEmpty()) << what;
        for (QPushButton* b : buttons) {
            if (!b->isVisible()) continue;
            EXPECT_GE(b->width(), b->sizeHint().width()) << what << " " << b->text().toStdString();
            EXPECT_GE(b->height(), b->sizeHint().height()) << what << " " << b->text().toStdString();
            EXPECT_EQ(under(b), b) << what << " " << b->text().toStdString();
        }
    }
};

bool holds(const QWidget* outer, const QWidget* inner) { return inner && (inner == outer || outer->isAncestorOf(inner)); }

TEST(MainWindowLayers, AQuestionIsLaidOutWhenItsViewArrivesAndWhenItGrows) {
    HostedFixture f;
    const QSize windowSize = f.window->size();
    auto request = f.ask(question::AlreadyUploaded{"CARD_A", 2});
    // The window shows its layer before the host has built the question's
    // view (the host follows the model on a timer of its own).
    f.refresh();
    f.questions->sync();
    QApplication::processEvents();
    EXPECT_EQ(f.window->size(), windowSize) << "no resize lays the card out";
    ASSERT_NE(f.questions->view(), nullptr);
    f.expectLaidOut(f.questions, f.view().questionCard(), "already uploaded");
    ASSERT_NE(f.questions->countdown(), nullptr);
    EXPECT_EQ(f.under(f.questions->countdown()), f.questions->countdown());

    // A line shown inside the card: the card grows, the countdown stays whole.
    const int before = f.view().questionCard()->height();
    auto* extra = new QLabel("one more line\nand another\nand a third", f.questions->view());
    qobject_cast<QBoxLayout*>(f.questions->view()->layout())->insertWidget(0, extra);
    extra->show();
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_GT(f.view().questionCard()->height(), before);
    f.expectLaidOut(f.questions, f.view().questionCard(), "grown");
    const QRect countdown(f.questions->countdown()->mapTo(f.window.get(), QPoint(0, 0)), f.questions->countdown()->size());
    const QRect card(f.view().questionCard()->mapTo(f.window.get(), QPoint(0, 0)), f.view().questionCard()->size());
    EXPECT_TRUE(card.contains(countdown)) << "the countdown line is not clipped";

    // The next question takes the place of the first, laid out as well.
    request->complete({});
    f.model.dismiss(request);
    f.ask(question::LargeCard{"CARD_B", 512, 100});
    f.refresh();
    f.questions->sync();
    QApplication::processEvents();
    f.expectLaidOut(f.questions, f.view().questionCard(), "large card");
}

TEST(MainWindowLayers, TheQuestionCardWaitsForItsViewAndNeverShowsEmpty) {
    // With no sheet, and under the first-run sheet.
    for (const bool sheet : {false, true}) {
        SCOPED_TRACE(sheet ? "under a sheet" : "alone");
        HostedFixture f;
        if (sheet) {
            f.model.sheets().show(FirstRunDialog{FirstRunSheet::LocalCopy{true}});
            f.refresh();
        }
        auto request = f.ask(question::AlreadyUploaded{"CARD_A", 2});
        // The window hears of the question before the host has built its
        // view (the host follows the model from the event loop): the layer
        // dims, but no card is drawn yet.
        f.window->refresh();
        EXPECT_TRUE(f.view().overlay()->isVisible());
        EXPECT_FALSE(f.view().questionCard()->isVisible()) << "an empty card of " << f.view().questionCard()->width()
                                                           << "×" << f.view().questionCard()->height();
        f.questions->sync();
        QApplication::processEvents();
        ASSERT_TRUE(f.view().questionCard()->isVisible());
        ASSERT_NE(f.questions->view(), nullptr);
        EXPECT_TRUE(f.questions->view()->isVisible());
        f.expectLaidOut(f.questions, f.view().questionCard(), "already uploaded");

        // Answered: the card goes with the question, not before or after.
        request->complete({});
        f.model.dismiss(request);
        f.refresh();
        EXPECT_FALSE(f.view().questionCard()->isVisible());
    }
}

TEST(MainWindowLayers, ASheetIsLaidOutWhenItsViewArrivesAndHangsAtItsOwnWidth) {
    HostedFixture f;
    f.model.sheets().open(FirstRunDialog{FirstRunSheet::About{}}, [] {});
    f.refresh();  // the layer shows before the host's view is built
    f.sheets->refresh();
    QApplication::processEvents();
    f.expectLaidOut(f.sheets, f.view().sheetPanel(), "about");
    EXPECT_EQ(f.view().sheetPanel()->width(), f.sheets->width()) << "the sheet's frame is its content's width";
    EXPECT_EQ(f.view().sheetPanel()->y(), 0) << "it hangs from the top";
    // Its Close button takes a click made where it is drawn.
    f.clickOnScreen(f.sheets->findChild<QPushButton*>("close"));
    EXPECT_FALSE(f.model.sheets().shown().has_value());
}

TEST(MainWindowLayers, AQuestionAndASheetAreAnsweredThroughEachOther) {
    HostedFixture f;
    f.window->activateWindow();
    (void)QTest::qWaitForWindowActive(f.window.get());
    f.model.sheets().open(FirstRunDialog{FirstRunSheet::About{}}, [] {});
    f.sheets->refresh();
    f.refresh();

    // A question arrives while the sheet is open: it lies above the sheet
    // and takes the keyboard.
    auto request = f.ask(question::AlreadyUploaded{"CARD_A", 2});
    f.questions->sync();
    f.refresh();
    QApplication::processEvents();
    f.expectLaidOut(f.questions, f.view().questionCard(), "question over a sheet");
    EXPECT_TRUE(holds(f.questions, f.window->focusWidget())) << "the question has the keyboard";
    // The sheet's own Close still takes its click.
    auto* close = f.sheets->findChild<QPushButton*>("close");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(f.under(close), close);

    // Escape is the question's, not the sheet's.
    QTest::keyClick(f.window->windowHandle(), Qt::Key_Escape);
    QApplication::processEvents();
    ASSERT_TRUE(request->isDone());
    EXPECT_FALSE(request->wait<question::AlreadyUploaded>(0).value()) << "Escape leaves the card mounted";
    EXPECT_TRUE(f.model.sheets().shown().has_value()) << "the sheet stays";
    f.model.dismiss(request);

    // A second question is answered by a click where its button is drawn.
    auto second = f.ask(question::AlreadyUploaded{"CARD_B", 1});
    f.questions->sync();
    f.refresh();
    QApplication::processEvents();
    EXPECT_TRUE(holds(f.questions, f.window->focusWidget()));
    f.clickOnScreen(f.questions->view()->findChild<QPushButton*>("yes"));
    ASSERT_TRUE(second->isDone());
    EXPECT_TRUE(second->wait<question::AlreadyUploaded>(0).value());
    EXPECT_TRUE(f.model.sheets().shown().has_value());

    // With a question up, the sheet's Close works.
    auto third = f.ask(question::AlreadyUploaded{"CARD_C", 1});
    f.model.dismiss(second);
    f.questions->sync();
    f.refresh();
    f.clickOnScreen(close);
    EXPECT_FALSE(f.model.sheets().shown().has_value());
    EXPECT_FALSE(third->isDone());
    third->complete({});
}

TEST(MainWindowLayers, TheWindowCanBeShrunkAndItsContentThenScrolls) {
    HostedFixture f;
    for (const char* card : {"A", "B", "C", "D"}) {
        f.model.lanes().start(card, std::string("CARD_") + card);
        f.model.lanes().amendLane(card, [](LaneState& l) { l.step = 3; });
    }
    f.refresh();
    EXPECT_LE(f.window->minimumWidth(), 560);
    EXPECT_LE(f.window->minimumHeight(), 400 + 40);
    f.window->resize(f.window->minimumSize());
    QApplication::processEvents();
    EXPECT_EQ(f.window->size(), f.window->minimumSize());
    auto* content = f.view().contentScroll()->widget();
    EXPECT_GE(content->height(), content->minimumHeight()) << "the content keeps its size and scrolls";
    EXPECT_GT(f.view().contentScroll()->verticalScrollBar()->maximum(), 0);

    // A question in the small window can still be reached: its card scrolls.
    f.ask(question::Mission{});
    f.refresh();
    f.questions->sync();
    QApplication::processEvents();
    const QRect card(f.view().questionCard()->mapTo(f.window.get(), QPoint(0, 0)), f.view().questionCard()->size());
    EXPECT_TRUE(f.window->rect().contains(card));
    f.model.lanes().questions().front()->complete({});
}

// While a sheet or a question is up the keyboard stays on them: it goes
// into a sheet when the sheet opens, Tab never reaches the window under
// them, and when the sheet closes under a waiting question the question
// has the keys (what the pilot types next lands in it, without a click).
TEST(MainWindowLayers, TheKeyboardStaysOnTheLayersAndComesBackToTheQuestion) {
    HostedFixture f;
    f.window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.window.get()));
    QWidget* under = nullptr;
    for (QPushButton* b : f.view().contentScroll()->widget()->findChildren<QPushButton*>())
        if (!under && b->isVisible() && b->isEnabled()) under = b;
    ASSERT_NE(under, nullptr);
    under->setFocus(Qt::MouseFocusReason);
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), under);

    f.model.sheets().open(FirstRunDialog{FirstRunSheet::About{}}, [] {});
    f.sheets->refresh();
    f.refresh();
    EXPECT_TRUE(holds(f.sheets, QApplication::focusWidget())) << "the keys go into the sheet when it opens";
    // Tab round and round stays on `layer`, the topmost one.
    const auto tabAround = [&](const char* what, QWidget* layer) {
        for (int i = 0; i < 8; ++i) {
            QTest::keyClick(f.window->windowHandle(), i % 3 == 2 ? Qt::Key_Backtab : Qt::Key_Tab,
                            i % 3 == 2 ? Qt::ShiftModifier : Qt::NoModifier);
            QWidget* now = QApplication::focusWidget();
            EXPECT_TRUE(holds(layer, now))
                << what << ": Tab " << i << " reached " << (now ? now->metaObject()->className() : "nothing") << " \""
                << (now ? now->objectName().toStdString() : "") << "\"";
        }
    };
    tabAround("a sheet", f.sheets);

    auto request = f.ask(question::Mission{});
    f.questions->sync();
    f.refresh();
    QApplication::processEvents();
    auto* mission = dynamic_cast<MissionDialog*>(f.questions->view());
    ASSERT_NE(mission, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), mission->titleField) << "the question takes the keys";
    tabAround("a question over a sheet", f.questions);
    // A control of the sheet under the question that takes the keys for
    // itself hands them back to the question.
    auto* sheetButton = f.sheets->findChild<QPushButton*>("close");
    ASSERT_NE(sheetButton, nullptr);
    sheetButton->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(QTest::qWaitFor([&] { return holds(f.questions, QApplication::focusWidget()); }, 2000))
        << "the keys go back to the question";

    // The pilot closes the sheet with its button, then types.
    auto* ok = f.sheets->findChild<QPushButton*>("close");
    ASSERT_NE(ok, nullptr);
    f.clickOnScreen(ok);
    f.sheets->refresh();
    f.refresh();
    QApplication::processEvents();
    ASSERT_FALSE(f.model.sheets().shown().has_value());
    for (const char c : std::string("Dusk")) QTest::keyClick(f.window->windowHandle(), c);
    EXPECT_EQ(mission->titleField->text(), "Dusk") << "the keys reach the waiting question";
    request->complete({});
}

// The question's card stays where the pilot aims while a question is
// shown: a lane that goes under it (a smaller layout asked for) leaves the
// window's size alone until the question is answered.
TEST(MainWindowLayers, TheQuestionCardStaysPutUntilTheQuestionIsAnswered) {
    HostedFixture f;
    MainWindow::fitWindow(f.window.get(), {MainLayout::windowWidth, 560});
    QApplication::processEvents();
    auto request = f.ask(question::AlreadyUploaded{"CARD_A", 2});
    f.questions->sync();
    f.refresh();
    QApplication::processEvents();
    const QSize size = f.window->size();
    const QPoint card = f.view().questionCard()->mapToGlobal(QPoint(0, 0));

    MainWindow::fitWindow(f.window.get(), {MainLayout::windowWidth, 450});
    f.refresh();
    QApplication::processEvents();
    EXPECT_EQ(f.window->size(), size) << "the window keeps its size under the question";
    EXPECT_EQ(f.view().questionCard()->mapToGlobal(QPoint(0, 0)), card) << "the card does not move";

    request->complete({});
    f.model.dismiss(request);
    f.questions->sync();
    f.refresh();
    QApplication::processEvents();
    EXPECT_EQ(f.window->height() - MainWindow::barsHeight(f.window.get()), 450) << "the layout asked for then follows";
}


// On a laptop's screen (1366×768 pixels) at the scale factors a desktop
// offers, with the desktop's own font (9 points from Qt's offscreen
// platform) and with a larger one (11 points, as a GNOME desktop has): the
// window as laid out and the smallest the pilot can make it fit the screen,
// its view stays inside it, what does not fit scrolls, and no button is cut.
// Each case runs in a process of its own (Qt reads the factor when the
// application starts); its pictures are kept for review under
// gallery-scaled/ in the build folder.
TEST(MainWindowScaling, TheWindowFitsALaptopScreenAtEachScaleFactor) {
    test::TempFolder t;
    const std::filesystem::path screens = t.file(
        "screens.json", R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1366, "height": 768, "logicalDpi": 96}]})");
    const std::filesystem::path pictures = std::filesystem::path(FERROW_BINARY_DIR) / "gallery-scaled";
    std::filesystem::create_directories(pictures);
    for (const std::string factor : {"1", "1.5", "2"}) {
        for (const std::string font : {"", "11"}) {
            SCOPED_TRACE("QT_SCALE_FACTOR=" + factor + (font.empty() ? "" : ", desktop font " + font + " pt"));
            auto env = ProcessRunner::currentEnvironment();
            env["QT_QPA_PLATFORM"] = "offscreen:configfile=" + screens.string();
            env["QT_SCALE_FACTOR"] = factor;
            env.erase("QT_ENABLE_HIGHDPI_SCALING");
            env.erase("QT_FONT_DPI");
            std::vector<std::string> args{(pictures / ("mainwindow-" + factor + (font.empty() ? "" : "-" + font + "pt"))).string()};
            if (!font.empty()) args.push_back(font);
            const ProcessResult r = ProcessRunner::run(FERROW_MAIN_WINDOW_FIT, args, 120, test::withEnvironment(env));
            EXPECT_EQ(r.status, 0) << r.stdoutText << r.stderrText;
            // What Qt's offscreen screen gives at this factor: its pixels divided by it.
            const long width = std::lround(1366 / std::stod(factor)), height = std::lround(768 / std::stod(factor));
            EXPECT_NE(r.stdoutText.find("screen " + std::to_string(width) + "x" + std::to_string(height) + " "),
                      std::string::npos)
                << r.stdoutText;
            EXPECT_NE(r.stdoutText.find(font.empty() ? "body text 9.00 pt" : "body text " + font + ".00 pt"),
                      std::string::npos)
                << r.stdoutText;
        }
    }
}

}  // namespace
}  // namespace ferrow
