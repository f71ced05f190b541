/*
 * Keeps one central view in step with the model by polling: a timer calls refresh, which hands the
 * model and the current time to the view and then chooses the interval to the next tick. With a
 * dump path set, a tick also appends a changed summary to that file and saves a picture at a new
 * milestone.
 */
#include "app/mainwindow/widgets/MainWindow.hpp"

#include <QCloseEvent>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "foundation/Version.hpp"

namespace ferrow {

MainWindow::MainWindow(const AppModel& model, Clock clock) : model_(model), clock_(std::move(clock)) {
    setWindowTitle("Ferrow");
    view_ = new MainViewWidget(this);
    setCentralWidget(view_);
    refresh();
    applyLayout();
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { refresh(); });
    timer_.start(250);
}

void MainWindow::refresh() {
    view_->apply(model_, clock_());
    // The countdown and the still-working colour move faster than the rest.
    const StatusLine::Display& status = view_->statusLine();
    const bool pulsing = Indicators::laneDots(model_, clock_()).animating;
    // redrawSec becomes milliseconds held to 50–250: 0.1 gives 100 and 2 gives 250. While the lane
    // dots animate it is 33, about 30 redraws a second.
    const int interval = pulsing ? 33 : std::clamp(int(std::lround(status.redrawSec * 1000)), 50, 250);
    // Setting the interval of a running QTimer restarts its wait, so an unchanged value is left
    // alone.
    if (timer_.interval() != interval) timer_.setInterval(interval);
    if (dumpPath_.empty()) return;
    const std::string summary = MainView::summary(model_, clock_());
    if (summary != lastSummary_) {
        lastSummary_ = summary;
        std::ofstream(dumpPath_, std::ios::app) << summary << "\n";
    }
    const std::string milestone = MainView::milestone(model_, lastMilestone_);
    if (!milestone.empty()) {
        lastMilestone_ = milestone;
        // Written whole, then renamed: a reader never sees half a picture.
        const std::string picture = dumpPath_ + "-" + milestone + ".png";
        if (grab().save(QString::fromStdString(picture + ".part"), "PNG")) {
            std::error_code ec;
            std::filesystem::rename(picture + ".part", picture, ec);
        }
    }
}

void MainWindow::applyLayout() {
    const MainView::Frame& frame = view_->frame();
    const QSize minimum(int(std::ceil(frame.minWidth)), int(std::ceil(frame.minHeight)));
    view_->setMinimumSize(minimum);
    const QRect before = geometry();
    // Keeps a wider window wide but sets the height to the minimum exactly.
    resize(std::max(width(), minimum.width()), minimum.height());
    if (isVisible()) move(before.topLeft().x(), before.topLeft().y());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (onClose) onClose();
    event->accept();
}

}  // namespace ferrow
