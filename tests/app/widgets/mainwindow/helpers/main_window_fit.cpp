// The main window on the screen its environment gives (offscreen Qt with a
// screen file, QT_SCALE_FACTOR), with the desktop's own font as the
// application takes it, four lanes running:
//
//   main_window_fit PICTURE-PREFIX [DESKTOP-FONT-POINTS]
//
// (the desktop's font of another size, as a pilot may have chosen, in place
// of the one the platform gives)
// Checks that the window as first laid out and the smallest window the pilot
// can make both fit the screen's available area (with a title bar of 30),
// that the view lies inside it and what does not fit scrolls, and that no
// button is drawn smaller than it asks to be nor, outside a scrolling view,
// out of the window. Writes
// "<prefix>-laid-out.png" and "<prefix>-smallest.png" for review, prints
// what it measured, "FAIL: what" for each check that does not hold, and
// exits 1 then.

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/widgets/shell/QtPoolThreads.hpp"
#include "app/base/VirtualQueue.hpp"
#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/widgets/mainwindow/MainViewWidget.hpp"
#include "app/widgets/mainwindow/MainWindow.hpp"
#include "platform/ActiveLanes.hpp"
#include "app/models/LanesModel.hpp"

using namespace ferrow;

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::printf("FAIL: %s\n", what.c_str());
        ++failures;
    }
}

std::string sizeText(const QSize& s) { return std::to_string(s.width()) + "x" + std::to_string(s.height()); }

// Inside a scrolling view's viewport: such a widget may lie outside the
// window and is reached by scrolling.
bool scrolls(const QWidget* w, const QWidget* window) {
    for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget()) {
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(p); area && area->viewport()->isAncestorOf(w))
            return true;
    }
    return false;
}

void checkWindow(MainWindow& window, const QSize& room, const char* when) {
    const std::string at = std::string(" (") + when + ")";
    constexpr int titleBar = 30;
    std::printf("%s: window %s, minimum %s\n", when, sizeText(window.size()).c_str(),
                sizeText(window.minimumSize()).c_str());
    check(window.width() <= room.width() && window.height() + titleBar <= room.height(),
          "the window " + sizeText(window.size()) + " and its title bar fit the room " + sizeText(room) + at);
    // The view with its scroll bars lies inside the window.
    const QRect view(window.view()->mapTo(&window, QPoint(0, 0)), window.view()->size());
    check(window.rect().contains(view), "the view " + sizeText(view.size()) + " at " + std::to_string(view.y()) +
                                            " reaches out of the window " + sizeText(window.size()) + at);
    // What does not fit the window scrolls: a scroll bar shows for it.
    const QScrollArea* content = window.view()->contentScroll();
    const QSize inner = content->widget()->size(), port = content->viewport()->size();
    std::printf("%s: content %s in a view of %s\n", when, sizeText(inner).c_str(), sizeText(port).c_str());
    check(inner.width() <= port.width() || content->horizontalScrollBar()->isVisible(),
          "content " + sizeText(inner) + " wider than its view " + sizeText(port) + " without a scroll bar" + at);
    check(inner.height() <= port.height() || content->verticalScrollBar()->isVisible(),
          "content " + sizeText(inner) + " taller than its view " + sizeText(port) + " without a scroll bar" + at);
    for (QAbstractButton* b : window.findChildren<QAbstractButton*>()) {
        if (!b->isVisible()) continue;
        const std::string name = b->objectName().toStdString() + " \"" + b->text().toStdString() + "\"";
        // A width or height the code fixed is taken as meant.
        const bool fixedWidth = b->minimumWidth() == b->maximumWidth();
        const bool fixedHeight = b->minimumHeight() == b->maximumHeight();
        check((fixedWidth || b->width() >= b->sizeHint().width()) && (fixedHeight || b->height() >= b->sizeHint().height()),
              "button " + name + " is drawn at " + sizeText(b->size()) + ", smaller than its hint " +
                  sizeText(b->sizeHint()) + at);
        if (scrolls(b, &window)) continue;
        const QRect drawn(b->mapTo(&window, QPoint(0, 0)), b->size());
        check(window.rect().contains(drawn), "button " + name + " lies outside the window" + at);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) return 2;
    const std::string prefix = argv[1];
    const double desktopFont = argc == 3 ? std::atof(argv[2]) : 0;
    QApplication app(argc, argv);
    if (desktopFont > 0) QApplication::setFont(QFont("Sans Serif", int(desktopFont)));
    applyAppStyle(app);
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::printf("FAIL: no screen\n");
        return 1;
    }
    const QSize room = screen->availableGeometry().size();
    std::printf("screen %s at scale %.2f, body text %.2f pt (%d px high)\n", sizeText(room).c_str(),
                screen->devicePixelRatio(), bodyPoints(), QFontMetrics(appFont(Theme::TextStyle::body)).height());

    test::VirtualQueue queue;
    ActiveLanes numbers{[](double, std::function<void()>) {}};
    AppModel model(queue, true);
    model.lanes().useNumbers(&numbers);
    for (const char* card : {"A", "B", "C", "D"}) {
        model.lanes().start(card, std::string("CARD_") + card);
        model.lanes().amendLane(card, [](LaneState& l) { l.step = 3; });
    }
    MainWindow window(model, [&queue] { return queue.now(); });
    window.show();
    window.refresh();
    QApplication::processEvents();
    checkWindow(window, room, "laid out");
    (void)window.grab().save(QString::fromStdString(prefix + "-laid-out.png"), "PNG");

    // The smallest the pilot can drag it to.
    window.resize(1, 1);
    QApplication::processEvents();
    checkWindow(window, room, "smallest");
    check(window.size() == window.minimumSize().expandedTo(window.minimumSizeHint()) ||
              window.size() == window.minimumSize(),
          "the window shrinks to its minimum " + sizeText(window.minimumSize()) + ", not " + sizeText(window.size()));
    check(window.view()->contentScroll()->verticalScrollBar()->maximum() > 0, "the smallest window scrolls its content");
    (void)window.grab().save(QString::fromStdString(prefix + "-smallest.png"), "PNG");
    QtPoolThreads::end();
    return failures == 0 ? 0 : 1;
}
