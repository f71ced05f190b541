/*
 * Keeps one window in step with the application model and sizes it to its content. A change in a
 * followed model leads through redraw_ to refresh(), which applies the model to the view, releases
 * a size held back by a question, plans the next redraw and, with a dump path set, writes summary
 * lines and pictures. applyLayout() reads the frame the last apply left in the view, so a refresh
 * has to come first. The static sizing helpers also take other windows, but the hold-back applies
 * to a MainWindow alone.
 */
#include "app/widgets/mainwindow/MainWindow.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <utility>

#include "app/views/mainwindow/WindowFit.hpp"
#include "foundation/Version.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/PanoramaModel.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/models/SettingsModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/StabilizeModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/StorageModel.hpp"
#include "app/models/WindowModel.hpp"

namespace ferrow {

MainWindow::MainWindow(const AppModel& model, Clock clock) : model_(model), clock_(std::move(clock)) {
    setWindowTitle("Ferrow");
    view_ = new MainViewWidget(this);
    setCentralWidget(view_);
    // This has to exist before the first refresh() below, which already calls redraw_->again().
    redraw_ = new Redraw(this, [this] { refresh(); });
    for (const Changed* changes :
         {&model.lanes().changes(), &model.status().changes(), &model.log().changes(), &model.window().changes(),
          &model.sheets().changes(), &model.settings().changes(), &model.storage().changes(),
          &model.panorama().changes(), &model.stabilize().changes(), &model.prefs().changes()})
        redraw_->follow(*changes);
    refresh();
    applyLayout();
}

void MainWindow::refresh() {
    view_->apply(model_, clock_());
    // The held size is emptied before fitWindow() runs, so it is used once. The question is
    // checked here first because fitWindow() would otherwise just store the size again.
    if (heldLayout_ && !view_->frame().question) fitWindow(this, *std::exchange(heldLayout_, std::nullopt));
    // What moves on by itself (a countdown, a pulsing dot) is drawn again
    // as often as it needs; the rest waits for the next change.
    redraw_->again(MainView::redrawIn(model_.lanes(), model_.status(), model_.panorama(), model_.sheets(),
                                      model_.settings(), clock_()));
    if (dumpPath_.empty()) return;
    const std::string summary = MainView::summary(model_.lanes(), model_.status(), model_.panorama(), model_.sheets(),
                                                  model_.lanes().destinationName(), clock_());
    if (summary != lastSummary_) {
        lastSummary_ = summary;
        std::ofstream(dumpPath_, std::ios::app) << summary << "\n";
    }
    const std::string milestone = MainView::milestone(model_.status(), model_.lanes(), lastMilestone_);
    if (!milestone.empty()) {
        lastMilestone_ = milestone;
        // Written whole, then renamed: a reader never sees half a picture.
        const std::string picture = dumpPath_ + "-" + milestone + ".png";
        // The format is named because the ".part" ending would not tell Qt to write a PNG. A
        // failed save skips the rename, and a failed rename ends in ec instead of an exception.
        if (grab().save(QString::fromStdString(picture + ".part"), "PNG")) {
            std::error_code ec;
            std::filesystem::rename(picture + ".part", picture, ec);
        }
    }
}

void MainWindow::applyLayout() {
    const MainView::Frame& frame = view_->frame();
    fitWindow(this, {frame.minWidth, frame.minHeight});
}

int MainWindow::barsHeight(const QWidget* window) {
    const auto* main = qobject_cast<const QMainWindow*>(window);
    // isHidden() is true only for a bar hidden in its own right, so the bar of a window not yet
    // shown still counts.
    if (!main || !main->menuWidget() || main->menuWidget()->isHidden()) return 0;
    // The size hint is used because it is known before the window has been laid out.
    return main->menuWidget()->sizeHint().height();
}

std::optional<MainLayout::Size> MainWindow::contentRoom(const QWidget* window) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    const QRect area = screen->availableGeometry();
    // Until the window manager has framed a hidden window, the frame it is
    // likely to get; a window shown without one has none.
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    const bool framed = window->isVisible() && outer != inner;
    constexpr WindowFit::Frame assumed = WindowFit::assumedFrame;
    // With an available area of 1920x1040, an outer size of 802x630, an inner size of 800x600 and
    // a bar of 24, the frame takes 2 and 30, which leaves 1918x986 for the content.
    const int frameWidth = framed ? outer.width() - inner.width() : (window->isVisible() ? 0 : assumed.left + assumed.right);
    const int frameHeight =
        framed ? outer.height() - inner.height() : (window->isVisible() ? 0 : assumed.top + assumed.bottom);
    return MainLayout::Size{double(area.width() - frameWidth), double(area.height() - frameHeight - barsHeight(window))};
}

void MainWindow::fitWindow(QWidget* window, MainLayout::Size wanted) {
    // MainWindow declares no Q_OBJECT, so its type is found with dynamic_cast. A later request
    // during the same question replaces the earlier one.
    if (auto* main = dynamic_cast<MainWindow*>(window); main && main->view_->frame().question) {
        main->heldLayout_ = wanted;
        return;
    }
    const int bars = barsHeight(window);
    const int scrollBar = window->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, window);
    const MainLayout::Fit fit = MainLayout::fit(wanted, contentRoom(window), scrollBar);
    // The minimum is set before the resize, since an older, larger minimum would stop the window
    // from shrinking. Both heights are floored and then get the bars: a content height of 500.6
    // with bars of 24 gives 524.
    window->setMinimumSize(int(std::floor(fit.minimum.width)), int(std::floor(fit.minimum.height)) + bars);
    window->resize(int(std::ceil(fit.content.width)), int(std::floor(fit.content.height)) + bars);
    if (!window->isVisible()) return;
    // The top edge stays, unless the window would then reach below the
    // screen's available area: then it moves up as far as it must.
    const QScreen* screen = window->screen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QRect outer = window->frameGeometry();
    const int outerHeight = outer.height() - window->geometry().height() + window->height();
    // QRect::bottom() is the last row inside, hence the + 1. For an area of rows 0 to 1039 and an
    // outer height of 800, a top edge at 300 moves to 240. The outer max lets the top edge win
    // when the window is taller than the area.
    const int y = std::max(area.top(), std::min(outer.top(), area.bottom() + 1 - outerHeight));
    const int x = std::max(area.left(), std::min(outer.left(), area.right() + 1 - outer.width()));
    if (y != outer.top() || x != outer.left()) window->move(x, y);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The callback runs while the window is still open and cannot keep it open, because the event
    // is accepted afterwards in either case.
    if (onClose) onClose();
    event->accept();
}

}  // namespace ferrow
