#pragma once
// The application's main window: it hosts the main view over the model,
// applies the model when one of the models it shows changes (and, while
// something on it moves, as often as that needs) and keeps its content at
// the size the layout asks for.

#include <QMainWindow>

#include <functional>
#include <optional>

#include "app/models/MainLayout.hpp"

#include "app/widgets/mainwindow/MainViewWidget.hpp"
#include "app/widgets/shell/Redraw.hpp"

namespace ferrow {

class MainWindow : public QMainWindow {
public:
    using Clock = std::function<AppModel::TimePoint()>;
    explicit MainWindow(const AppModel& model, Clock clock = [] { return std::chrono::system_clock::now(); });

    // Applies the model now.
    void refresh();
    // When the window applies the model next (for tests).
    [[nodiscard]] const Redraw& redraw() const { return *redraw_; }
    // Lays the window out for the model's passes height and tray (the
    // window grows or shrinks, keeping its top edge), within the screen's
    // available area; the pilot can shrink it to MainLayout's minimum.
    void applyLayout();

    // The room the screen leaves a window's content: its screen's available
    // area less the window's frame (the likely frame until the window is
    // shown with one) and its in-window bars; none without a screen.
    static std::optional<MainLayout::Size> contentRoom(const QWidget* window);
    // The height of a main window's in-window bars (its menu bar).
    static int barsHeight(const QWidget* window);
    // Sizes `window` for content of `wanted` size: fitted to the screen,
    // its minimum the smallest fitted size, its frame kept on the screen.
    // A main window keeps its size while it shows a question (the card the
    // pilot aims at stays where it is) and takes the last size asked for
    // once no question is shown.
    static void fitWindow(QWidget* window, MainLayout::Size wanted);

    // From now on, appends MainView::summary to `path` as a line whenever
    // it changes, and saves a picture of the window at each milestone as
    // "<path>-<milestone>.png".
    void dumpViewTo(const std::string& path) { dumpPath_ = path; }

    void setQuestionHost(QWidget* host) { view_->setQuestionHost(host); }
    void setSheetHost(QWidget* host) { view_->setSheetHost(host); }

    [[nodiscard]] MainViewWidget* view() const { return view_; }
    MainCommands& commands() { return view_->commands; }

    // Asked when the pilot closes the window.
    std::function<void()> onClose;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    const AppModel& model_;
    Clock clock_;
    MainViewWidget* view_;
    Redraw* redraw_;
    std::string dumpPath_;
    std::string lastSummary_;
    std::string lastMilestone_;
    // The content size asked for while a question held the window's size.
    std::optional<MainLayout::Size> heldLayout_;
};

}  // namespace ferrow
