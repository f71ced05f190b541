// The window controller offscreen: the main window's width and the tray's
// extra height, one Settings window however often it is opened, the tool
// windows' sizes and places, closing the main window, and the menu.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <QApplication>
#include <QMainWindow>
#include <QLineEdit>
#include <QMenuBar>
#include <QShortcut>
#include <QTest>
#include <QThreadPool>

#include <QTimer>

#include "app/root/MenuText.hpp"
#include "app/owner/AppModel.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/SettingsModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/WindowModel.hpp"
#include "app/owner/LoginItem.hpp"
#include "platform/Watchdog.hpp"
#include "app/widgets/shell/AppMenu.hpp"
#include "app/widgets/shell/WindowController.hpp"
#include "foundation/Version.hpp"
#include "support/Eventually.hpp"
#include "support/TempFolder.hpp"
#include "app/base/VirtualQueue.hpp"

namespace ferrow {
namespace {

// Qt's painting hands work to its global thread pool. At the exit the pool
// lets its threads go and returns once each has finished its work, but
// each thread (detached) still has to end: until it has, the record Qt
// keeps of it is pointed at by that thread alone, and a leak check that
// runs meanwhile reports it (152 bytes allocated in QtCore, on a loaded
// machine). The program's end waits until the pool's threads are gone.
void awaitQtPoolThreadsGone() {
    if (QThreadPool* pool = QThreadPool::globalInstance()) pool->waitForDone();
    const auto pooledLeft = [] {
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name == "Thread (pooled)") return true;
        }
        return false;
    };
    (void)test::eventually([&] { return !pooledLeft(); }, 30);
}

QApplication& app() {
    // ctest hands these tests only the first variable of their environment
    // list, so the platform is chosen here as well.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QT_SCALE_FACTOR", "1", 0);
    // Runs before the application goes, and before or after the pool goes
    // (made at the first painting): either way once.
    static const int registered = std::atexit(awaitQtPoolThreadsGone);
    (void)registered;
    // One application per process, whichever test of this folder made it.
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
    static int argc = 0;
    static QApplication instance(argc, nullptr);
    return instance;
}

struct Fixture {
    struct AppFirst {
        AppFirst() { app(); }
    } first;  // before any widget
    test::TempFolder temp;
    test::VirtualQueue queue;
    AppModel model{queue, true};
    QMainWindow main;
    int settingsMade = 0, registryReloads = 0;
    std::vector<std::string> helpTopics;
    std::unique_ptr<WindowController> windows;

    Fixture() {
        model.usePaths({.support = temp.folder("support"), .logs = temp.folder("logs")});
        WindowController::Factories f;
        f.settings = [this] {
            ++settingsMade;
            return new QWidget;
        };
        f.reloadRegistry = [this](QWidget*) { ++registryReloads; };
        f.showHelpTopic = [this](QWidget*, const std::string& topic) { helpTopics.push_back(topic); };
        windows = std::make_unique<WindowController>(model, f);
        main.setCentralWidget(new QWidget);
        windows->setMainWindow(&main);
        model.window().useControl(windows.get());
    }
    ~Fixture() { model.window().useControl(nullptr); }
};

TEST(WindowController, TheMainWindowsWidthAndTheTraysExtraHeightWithinTheScreen) {
    Fixture f;
    f.model.window().showWindow();
    QCoreApplication::processEvents();
    // The window never reaches past the screen's available area (offscreen,
    // 800 × 800 less the window's frame, narrower than the 844.8 the window
    // wants), and the pilot can shrink it.
    const QRect area = f.main.screen()->availableGeometry();
    const QSize frame = f.main.frameGeometry().size() - f.main.geometry().size();
    const QSize room = area.size() - frame;
    const auto fitted = [&](int width, int height) {
        return QSize(std::min(width, room.width()), std::min(height, room.height()));
    };
    const QSize closed = f.main.grab().size();
    EXPECT_EQ(closed, fitted(845, 190 + 470));  // 844.8 points; one lane's pass block + 470
    EXPECT_TRUE(area.contains(f.main.frameGeometry()));
    EXPECT_LE(f.main.minimumWidth(), 560);
    EXPECT_LE(f.main.minimumHeight(), 400);
    const QPoint top = f.main.pos();
    f.model.window().setLogTray(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.main.grab().size(), fitted(845, 190 + 470 + 250));
    // It grows downwards, and moves up only as far as the screen needs.
    EXPECT_EQ(f.main.pos().y(), std::min(top.y(), area.bottom() + 1 - f.main.frameGeometry().height()));
    EXPECT_TRUE(area.contains(f.main.frameGeometry()));
    EXPECT_LE(f.main.minimumHeight(), 400);
    f.model.window().setLogTray(false);
    EXPECT_EQ(f.main.size(), closed);

    // The pass area follows the lanes' steps, within what the screen leaves
    // the lanes (the room less the 470 of the rest).
    f.model.lanes().start("A", "A");
    f.model.lanes().amendLane("A", [](LaneState& l) { l.step = 3; });
    f.model.lanes().start("B", "B");
    f.model.lanes().amendLane("B", [](LaneState& l) { l.step = 1; });
    f.windows->applyLayout(true);  // not animated while hidden or not
    ASSERT_TRUE(f.model.window().screenHeight());
    EXPECT_EQ(*f.model.window().screenHeight(), room.height() + 30) << "the lanes' arithmetic takes 30 off for a title bar";
    const int lanes = (24 + 162 + 10) + (24 + 54 + 10);
    const int passes = std::min(lanes, std::max(room.height() - 470, 190));
    EXPECT_EQ(f.main.height(), std::min(passes + 470, room.height()));
    // Four lanes at their last step still fit.
    f.model.lanes().start("C", "C");
    f.model.lanes().amendLane("C", [](LaneState& l) { l.step = 3; });
    f.model.lanes().start("D", "D");
    f.model.lanes().amendLane("D", [](LaneState& l) { l.step = 3; });
    f.windows->applyLayout(false);
    EXPECT_TRUE(area.contains(f.main.frameGeometry()));
}

TEST(WindowController, ToolWindowsAreMadeOnceAndBroughtForward) {
    Fixture f;
    f.windows->openSettings();
    QWidget* settings = f.windows->settingsWindow();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->windowTitle(), "Ferrow Settings");
    EXPECT_EQ(settings->size(), QSize(580, 600));
    settings->close();
    EXPECT_EQ(f.model.settings().generation(), 1);
    f.windows->openSettings();
    EXPECT_EQ(f.windows->settingsWindow(), settings);
    EXPECT_EQ(f.settingsMade, 1);
    EXPECT_TRUE(settings->isVisible());

    f.windows->openRegistry();
    f.windows->openRegistry();
    EXPECT_EQ(f.registryReloads, 2);
    // 1060 wide, within the screen (offscreen, 800 wide) less its frame.
    QWidget* registry = f.windows->registryWindow();
    const QRect area = registry->screen()->availableGeometry();
    const int roomWidth = area.width() - (registry->frameGeometry().width() - registry->width());
    EXPECT_EQ(registry->size(), QSize(std::min(1060, roomWidth), 680));
    EXPECT_TRUE(area.contains(registry->frameGeometry()));
    EXPECT_EQ(f.windows->registryWindow()->windowTitle(), "Fleet Registry");

    f.windows->openHelp("how");
    f.windows->openHelp(std::nullopt);  // the topic shown last stays
    EXPECT_EQ(f.helpTopics, std::vector<std::string>{"how"});
    EXPECT_EQ(f.windows->helpWindow()->size(), QSize(780, 540));
    EXPECT_EQ(f.windows->helpWindow()->windowTitle(), "Ferrow Help");
}

TEST(WindowController, CardHealthTakesTheMainWindowsSizeAtLeastSitsBelowRightAndFitsTheScreen) {
    Fixture f;
    const QRect area = f.main.screen()->availableGeometry();
    ASSERT_GE(area.height(), 700) << "the offscreen screen is 800 × 800";
    f.main.setMinimumSize(0, 0);
    f.main.resize(860, 500);
    f.main.move(area.left() + 20, area.top() + 10);
    f.windows->openCardHealth();
    QWidget* health = f.windows->cardHealthWindow();
    EXPECT_EQ(health->minimumSize(), QSize(560, 400));
    EXPECT_EQ(health->windowTitle(), "Card Health");
    // The main window's width and at least 780 high, as much as the screen
    // holds less the window's frame, its frame on the screen.
    const QSize frame = health->frameGeometry().size() - health->size();
    const int roomWidth = area.width() - frame.width();
    const int roomHeight = area.height() - frame.height();
    EXPECT_EQ(health->size(), QSize(std::min(860, roomWidth), std::min(780, roomHeight)));
    const QRect framed = health->frameGeometry();
    EXPECT_TRUE(area.contains(framed)) << "the frame " << framed.x() << "," << framed.y() << " " << framed.width()
                                       << "×" << framed.height() << " on the screen";

    // A small main window far up and left: Card Health sits 28 below and
    // right of it, at its own 845 wide.
    Fixture small;
    small.main.setMinimumSize(0, 0);
    small.main.resize(600, 300);
    small.main.move(area.left(), area.top());
    small.windows->openCardHealth();
    QWidget* second = small.windows->cardHealthWindow();
    EXPECT_EQ(second->size(), QSize(std::min(845, roomWidth), std::min(780, roomHeight)));
    if (845 + 28 + frame.width() <= area.width()) {
        EXPECT_EQ(second->pos().x(), area.left() + 28);
    }
}

TEST(WindowController, ClosingTheMainWindowRunsTheQuitButAToolWindowDoesNot) {
    Fixture f;
    int quits = 0;
    f.windows->onMainWindowClose = [&] { ++quits; };
    f.windows->openRegistry();
    f.windows->registryWindow()->close();
    EXPECT_EQ(quits, 0);
    f.main.show();
    f.main.close();
    EXPECT_EQ(quits, 1);

    // As the launch wires it: the quit marker, then the event loop ends.
    LoginItem::Setup setup;
    setup.home = f.temp.folder("home");
    const LoginItem item(setup);
    f.windows->onMainWindowClose = [&] {
        EXPECT_TRUE(item.markUserQuit());
        QCoreApplication::quit();
    };
    f.main.show();
    QTimer::singleShot(0, &f.main, [&] { f.main.close(); });
    QTimer::singleShot(20000, &f.main, [] { QCoreApplication::exit(1); });  // never reached when it works
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(std::filesystem::exists(Watchdog::quitFlagPath(setup.home)));
}

std::vector<std::string> titles(const QMenu* menu) {
    std::vector<std::string> out;
    for (QAction* a : menu->actions()) out.push_back(a->isSeparator() ? "—" : test::menuText(a));
    return out;
}

QAction* item(QMenuBar* bar, const QString& menu, const QString& title) {
    for (QAction* m : bar->actions()) {
        if (test::menuText(m) != menu.toStdString()) continue;
        for (QAction* a : m->menu()->actions()) {
            if (test::menuText(a) == title.toStdString()) return a;
        }
    }
    return nullptr;
}

TEST(AppMenu, ItemsAndTheirActions) {
    Fixture f;
    int quits = 0, logFolders = 0;
    QMenuBar* bar =
        buildAppMenu(f.model, {.quitByUser = [&] { ++quits; }, .openLogFolder = [&] { ++logFolders; }}, &f.main);
    std::vector<std::string> menus;
    for (QAction* m : bar->actions()) menus.push_back(test::menuText(m));
    EXPECT_EQ(menus, (std::vector<std::string>{"File", "Edit", "Help"}));
    EXPECT_EQ(titles(bar->actions()[0]->menu()),
              (std::vector<std::string>{"Open Folder as Card…", "Snooze", "—", "Quit Ferrow"}));
    EXPECT_EQ(titles(bar->actions()[1]->menu()),
              (std::vector<std::string>{"Undo", "Redo", "—", "Cut", "Copy", "Paste", "Paste and Match Style", "Delete",
                                        "Select All", "—", "Preferences…"}));
    const QString version = QString::fromStdString("Version " + appVersion());
    ASSERT_TRUE(item(bar, "Help", version));
    EXPECT_FALSE(item(bar, "Help", version)->isEnabled());
    // The shortcuts as the desktop reads them.
    EXPECT_EQ(item(bar, "Edit", "Preferences…")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_EQ(item(bar, "File", "Quit Ferrow")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(item(bar, "File", "Open Folder as Card…")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    EXPECT_EQ(item(bar, "Edit", "Redo")->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    EXPECT_EQ(item(bar, "Edit", "Redo")->shortcutContext(), Qt::WidgetShortcut);
    EXPECT_EQ(item(bar, "Help", "Ferrow Help")->shortcut(), QKeySequence(Qt::Key_F1));

    item(bar, "Edit", "Preferences…")->trigger();
    EXPECT_TRUE(f.windows->settingsWindow());
    item(bar, "Help", "About Ferrow")->trigger();
    EXPECT_EQ(firstRunDialogID(*f.model.sheets().shown()), "about");
    item(bar, "File", "Open Folder as Card…")->trigger();
    EXPECT_EQ(firstRunDialogID(*f.model.sheets().shown()), "foldercard");
    item(bar, "Help", "Show Log")->trigger();
    EXPECT_TRUE(f.model.window().logTrayOpen());
    EXPECT_TRUE(f.main.isVisible());
    item(bar, "Help", "Getting Started")->trigger();
    item(bar, "Help", "Dates and Clocks")->trigger();
    EXPECT_EQ(f.helpTopics, (std::vector<std::string>{"how", "dates"}));
    item(bar, "Help", "Open Log Folder")->trigger();
    item(bar, "File", "Quit Ferrow")->trigger();
    EXPECT_EQ(logFolders, 1);
    EXPECT_EQ(quits, 1);
}

// Every tool window answers the application's own keys (not the text
// fields' ones) as the main window does, and goes away with Escape or
// Ctrl+W. (The keys themselves are pressed in the journeys, on a real
// display.)
TEST(AppMenu, ToolWindowsAnswerTheApplicationsKeysAndCloseOnEscapeOrCtrlW) {
    Fixture f;
    QMenuBar* bar = buildAppMenu(f.model, {}, &f.main);
    const QList<QAction*> keys = applicationKeys(bar);
    std::vector<std::string> shared;
    for (QAction* a : keys) shared.push_back(a->shortcut().toString(QKeySequence::PortableText).toStdString());
    std::sort(shared.begin(), shared.end());
    EXPECT_EQ(shared, (std::vector<std::string>{"Ctrl+,", "Ctrl+O", "Ctrl+Q", "F1"}));
    f.windows->openSettings();  // made before the keys are shared: it gets them too
    f.windows->shareKeys(keys);
    f.windows->openCardHealth();
    f.windows->openHelp(std::nullopt);
    f.windows->openRegistry();
    for (QWidget* window : {f.windows->settingsWindow(), f.windows->cardHealthWindow(), f.windows->helpWindow(),
                            f.windows->registryWindow()}) {
        ASSERT_TRUE(window);
        const std::string title = window->windowTitle().toStdString();
        for (QAction* key : keys) EXPECT_TRUE(window->actions().contains(key)) << title << " lacks " << key->text().toStdString();
        std::vector<std::string> closing;
        for (QShortcut* shortcut : window->findChildren<QShortcut*>(Qt::FindDirectChildrenOnly))
            closing.push_back(shortcut->key().toString(QKeySequence::PortableText).toStdString());
        std::sort(closing.begin(), closing.end());
        EXPECT_EQ(closing, (std::vector<std::string>{"Ctrl+W", "Esc"})) << title;
        ASSERT_TRUE(window->isVisible()) << title;
        QShortcut* escape = window->findChildren<QShortcut*>(Qt::FindDirectChildrenOnly).front();
        emit escape->activated();
        EXPECT_FALSE(window->isVisible()) << title << " closes";
    }
}

// The Edit items act on the focused text field.
TEST(AppMenu, EditItemsActOnTheFocusedTextField) {
    Fixture f;
    QMenuBar* bar = buildAppMenu(f.model, {}, &f.main);
    auto* field = new QLineEdit(&f.main);
    f.main.setCentralWidget(field);
    f.main.show();
    f.main.activateWindow();
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }, 5000));
    field->setText("Pilot");
    const auto run = [&](const char* title) {
        QAction* a = item(bar, "Edit", title);
        ASSERT_TRUE(a) << title;
        a->trigger();
    };
    run("Select All");
    EXPECT_EQ(field->selectedText(), "Pilot");
    run("Copy");
    run("Delete");
    EXPECT_EQ(field->text(), "");
    run("Paste");
    EXPECT_EQ(field->text(), "Pilot");
    run("Undo");
    EXPECT_EQ(field->text(), "");
    run("Redo");
    EXPECT_EQ(field->text(), "Pilot");
    run("Select All");
    run("Cut");
    EXPECT_EQ(field->text(), "");
    run("Paste and Match Style");
    EXPECT_EQ(field->text(), "Pilot");
}

}  // namespace
}  // namespace ferrow
