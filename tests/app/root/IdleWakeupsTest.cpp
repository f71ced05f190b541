// An idle application wakes up for nothing: with no card, no question and no
// countdown on screen, the main window and every window built with it take
// no timer event, also while the tray's stabilising or panorama panel, the
// Settings window or the Card Health window is open, nor keeps a slower
// timer set there; a change of a model is drawn once, soon after, and what
// moves on screen (a countdown) keeps drawing only while it is there.

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "app/widgets/mainwindow/MainWindow.hpp"
#include "app/root/AppDelegate.hpp"
#include "app/widgets/shell/QtMainQueue.hpp"
#include "app/widgets/shell/WindowController.hpp"
#include "app/widgets/toolwindows/CardHealthWindow.hpp"
#include "app/widgets/toolwindows/PanoramaPanel.hpp"
#include "app/widgets/toolwindows/StabilizePanel.hpp"
#include "support/Environment.hpp"
#include "support/TempFolder.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/StabilizeModel.hpp"

namespace ferrow {
namespace {

// The one QApplication of this program, made before the first test and
// ended after the last, while Qt's own globals still exist (the other
// tests here take the one that exists).
class IdleTestApp : public ::testing::Environment {
public:
    void SetUp() override {
        if (QCoreApplication::instance()) return;
        static int argc = 0;
        app_ = std::make_unique<QApplication>(argc, nullptr);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};
[[maybe_unused]] const bool idleTestAppRegistered = (::testing::AddGlobalTestEnvironment(new IdleTestApp), true);

void idleApp() { ASSERT_NE(QCoreApplication::instance(), nullptr); }

// Counts the timer events every object of the main thread receives, by the
// receiver's class and name, leaving out the one timer that ends the wait
// and Qt's pixmap cache, which trims itself 30 s after something was drawn
// and then every few seconds until it is empty (Qt's housekeeping after a
// draw, which a test that draws meets at a time of its own).
class TimerEvents : public QObject {
public:
    explicit TimerEvents(const QObject* ignored) : ignored_(ignored) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Timer && watched != ignored_ &&
            std::string_view(watched->metaObject()->className()) != "QPMCache") {
            const QObject* receiver = watched;
            // A single-shot timer's receiver is Qt's own; its parent names the owner.
            std::string name = receiver->metaObject()->className();
            if (receiver->parent()) name += std::string(" of ") + receiver->parent()->metaObject()->className();
            if (!receiver->objectName().isEmpty()) name += " '" + receiver->objectName().toStdString() + "'";
            if (const auto* widget = qobject_cast<const QWidget*>(receiver->parent()))
                name += " in \"" + widget->window()->windowTitle().toStdString() + "\"";
            ++byReceiver_[name];
            ++total_;
        }
        return false;
    }
    [[nodiscard]] int total() const { return total_; }
    [[nodiscard]] std::string receivers() const {
        std::ostringstream out;
        for (const auto& [name, count] : byReceiver_) out << "  " << count << " × " << name << "\n";
        return out.str();
    }

private:
    const QObject* ignored_;
    std::map<std::string, int> byReceiver_;
    int total_ = 0;
};

// Runs the event loop for `ms` and counts the timer events meanwhile.
std::pair<int, std::string> timerEventsOver(int ms) {
    QEventLoop loop;
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
    TimerEvents counted(&end);
    QCoreApplication::instance()->installEventFilter(&counted);
    end.start(ms);
    loop.exec();
    QCoreApplication::instance()->removeEventFilter(&counted);
    return {counted.total(), counted.receivers()};
}

// The timers set to go off later in `view` and the objects it holds: a poll
// slower than the measured spell shows here though it fires in none.
std::string timersSetIn(QWidget* view) {
    std::ostringstream out;
    QList<QObject*> objects = view->findChildren<QObject*>();
    objects.prepend(view);
    for (QObject* object : objects)
        for (const auto& timer : QAbstractEventDispatcher::instance()->registeredTimers(object))
            out << "  every " << timer.interval << " ms: " << object->metaObject()->className() << "\n";
    return out.str();
}

void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Waits until what was set going has ended (background work answered and
// was drawn): a spell without a timer event longer than the slowest view's
// wait before it draws a change (the panorama panel's half second), for up
// to 10 s.
void settleQuietly() {
    for (int tries = 0; tries < 16; ++tries)
        if (timerEventsOver(600).first == 0) return;
}

struct IdleApp {
    IdleApp()
        : env({{"FERROW_HOME", t.path().string()}, {"HOME", (t / "h").string()}}),
          queue(&context),
          delegate(queue, LaunchOptions(std::vector<std::string>{})) {
        idleApp();
        delegate.buildWindow();
    }
    test::TempFolder t;
    test::ScopedVariables env;
    QObject context;
    QtMainQueue queue;
    AppDelegate delegate;
};

TEST(IdleWakeups, AnIdleAppTakesNoTimerEvent) {
    idleApp();
    IdleApp app;
    ASSERT_NE(app.delegate.window(), nullptr);
    ASSERT_NE(app.delegate.windows(), nullptr);
    app.delegate.window()->show();
    // Every tool window opened once and closed again: a window off screen
    // keeps nothing going either.
    WindowController& windows = *app.delegate.windows();
    windows.openSettings();
    windows.openCardHealth();
    windows.openHelp(std::nullopt);
    for (QWidget* w : {windows.settingsWindow(), windows.cardHealthWindow(), windows.helpWindow()}) {
        ASSERT_NE(w, nullptr);
        w->close();
    }
    // The window manager gives the main window the focus back (the Help
    // window's search field no longer has it, nor blinks its caret).
    app.delegate.window()->activateWindow();
    // What the build posted runs first.
    settle(500);
    const auto [events, receivers] = timerEventsOver(2500);
    EXPECT_EQ(events, 0) << "timer events while idle:\n" << receivers;
}

// Each panel opened on an idle app and left open: it draws what the models
// hold, then takes no timer event until they change. The wake-ups a second
// are printed for each.
TEST(IdleWakeups, AnOpenPanelTakesNoTimerEventWhileNothingChanges) {
    idleApp();
    struct Case {
        const char* panel;
        std::function<QWidget*(IdleApp&)> open;  // opens it and answers the widget that shows it
    };
    const Case cases[] = {
        {"stabilize panel",
         [](IdleApp& app) -> QWidget* {
             // A 360° file waiting keeps the panel open with nothing to stabilise.
             app.delegate.model().stabilize().studioReady({(app.t / "lib/clip.osv").string()});
             return app.delegate.window()->findChild<StabilizePanel*>();
         }},
        {"panorama panel",
         [](IdleApp& app) -> QWidget* {
             AppModel& model = app.delegate.model();
             model.window().setLogTray(true);
             EXPECT_TRUE(model.window().openPanel(false));
             return app.delegate.window()->findChild<PanoramaPanel*>();
         }},
        {"Settings window",
         [](IdleApp& app) -> QWidget* {
             app.delegate.windows()->openSettings();
             return app.delegate.windows()->settingsWindow();
         }},
    };
    constexpr int measuredMs = 2500;
    for (const Case& c : cases) {
        IdleApp app;
        ASSERT_NE(app.delegate.window(), nullptr);
        app.delegate.window()->show();
        settle(200);
        QWidget* panel = c.open(app);
        ASSERT_NE(panel, nullptr) << c.panel;
        settleQuietly();  // what opening it set going ends first
        ASSERT_TRUE(panel->isVisible()) << c.panel;
        const auto [events, receivers] = timerEventsOver(measuredMs);
        std::cout << "idle with the " << c.panel << " open: " << events * 1000.0 / measuredMs << " wake-ups a second\n";
        EXPECT_EQ(events, 0) << c.panel << ": timer events while idle:\n" << receivers;
        EXPECT_EQ(timersSetIn(panel), "") << c.panel << ": timers set while idle";
    }
}

// Card Health reads its cards again every 5 s while it is shown (what it
// says of time moves on): that reading is its only timer. Closed, it keeps
// none and the app takes no timer event.
TEST(IdleWakeups, CardHealthWakesOnlyToReadItsCardsAndOnlyWhileShown) {
    idleApp();
    IdleApp app;
    ASSERT_NE(app.delegate.window(), nullptr);
    app.delegate.window()->show();
    settle(200);
    app.delegate.windows()->openCardHealth();
    QWidget* window = app.delegate.windows()->cardHealthWindow();
    ASSERT_NE(window, nullptr);
    settleQuietly();
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(timersSetIn(window), "  every 5000 ms: QTimer\n") << "only the reading, while shown";

    window->close();
    settleQuietly();
    EXPECT_EQ(timersSetIn(window), "") << "closed, it keeps no timer";
    const auto [events, receivers] = timerEventsOver(2500);
    EXPECT_EQ(events, 0) << "timer events with Card Health closed:\n" << receivers;
}

TEST(IdleWakeups, AChangeIsDrawnOnceAndACountdownOnlyWhileShown) {
    idleApp();
    IdleApp app;
    MainWindow& window = *app.delegate.window();
    window.show();
    settle(200);
    ASSERT_FALSE(window.redraw().pending());
    AppModel& model = app.delegate.model();

    // A burst of log lines: one draw soon after, then quiet again.
    for (int i = 0; i < 50; ++i) model.log().add("line " + std::to_string(i), "info");
    EXPECT_TRUE(window.redraw().pending());
    const auto [afterBurst, burstReceivers] = timerEventsOver(600);
    EXPECT_EQ(afterBurst, 1) << burstReceivers;
    EXPECT_FALSE(window.redraw().pending());

    // A grace countdown on screen is drawn while it runs, and only then.
    const LanesModel::GraceId grace = model.lanes().startGrace(30);
    settle(100);
    EXPECT_EQ(window.view()->statusLine().kind, StatusLine::Kind::countdown);
    const auto [counting, countingReceivers] = timerEventsOver(1000);
    EXPECT_GE(counting, 3) << "the countdown must keep moving on screen";
    model.lanes().endGrace(grace);
    settle(200);
    const auto [after, afterReceivers] = timerEventsOver(1000);
    EXPECT_EQ(after, 0) << "timer events after the countdown ended:\n" << afterReceivers;
}

}  // namespace
}  // namespace ferrow
