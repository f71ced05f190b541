/*
 * Declares widgets that are built once and then fed through apply(), from the area as a whole down
 * to a single step. Each apply() takes the time from its caller, so everything drawn in one redraw
 * shares the same moment. The child pointers are plain because Qt's parent widgets own them.
 */
#pragma once
// The passes area: the panorama render progress, the lane blocks, or the
// single lane's three steps, applied from PassBars::state.

#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <vector>

#include "app/views/mainwindow/PanoramaProgress.hpp"
#include "app/views/mainwindow/PassBars.hpp"
#include "app/widgets/mainwindow/WidgetKit.hpp"

class QPushButton;

namespace ferrow {

// One step: title, bar and info line.
class StepRowWidget : public QWidget {
public:
    explicit StepRowWidget(QWidget* parent = nullptr);
    void apply(const PassBars::StepRow& row, std::chrono::system_clock::time_point now);
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString info() const;
    [[nodiscard]] const ProgressLine* bar() const { return bar_; }

private:
    QLabel* title_;
    ProgressLine* bar_;
    ElidedLabel* info_;
    // The title font now in use, kept so that apply() changes it only on a switch.
    bool compact_ = false;
};

// One lane: a header with a dot, a name and a "finished" mark, above up to three steps.
class LaneBlockWidget : public QWidget {
public:
    explicit LaneBlockWidget(QWidget* parent = nullptr);
    void apply(const PassBars::LaneBlock& block, std::chrono::system_clock::time_point now);
    [[nodiscard]] QString header() const;

private:
    class Dot;
    Dot* dot_;
    QLabel* header_;
    QLabel* finished_;
    // Three rows from construction on; those without data are hidden.
    std::vector<StepRowWidget*> rows_;
};

class PanoramaProgressWidget : public QWidget {
public:
    explicit PanoramaProgressWidget(QWidget* parent = nullptr);
    void apply(const PanoramaProgress::State& state, std::chrono::system_clock::time_point now);

    // These callbacks may be left empty, and clicks then do nothing.
    std::function<void()> onStart;
    std::function<void(const std::string& path)> onOpen;
    std::function<void(const std::string& path)> onReveal;

private:
    QPushButton* start_;
    QLabel* title_;
    ProgressLine* bar_;
    ElidedLabel* status_;
    QVBoxLayout* files_;
    // The last applied state, whose files tell apply() whether the file rows must be rebuilt.
    PanoramaProgress::State shown_;
};

class PassesWidget : public QWidget {
public:
    explicit PassesWidget(QWidget* parent = nullptr);
    void apply(const PassBars::State& state, const PanoramaProgress::State& render,
               std::chrono::system_clock::time_point now);

    [[nodiscard]] PassBars::Form form() const { return form_; }
    [[nodiscard]] const std::vector<StepRowWidget*>& singleRows() const { return single_; }
    [[nodiscard]] const std::vector<LaneBlockWidget*>& blocks() const { return blocks_; }
    [[nodiscard]] PanoramaProgressWidget* render() const { return render_; }
    [[nodiscard]] QScrollArea* laneScroll() const { return scroll_; }

private:
    QStackedWidget* stack_;
    std::vector<StepRowWidget*> single_;
    QScrollArea* scroll_;
    QVBoxLayout* blockLayout_;
    // Grows to the largest number of lanes seen, so it can hold hidden blocks beyond the current
    // lanes.
    std::vector<LaneBlockWidget*> blocks_;
    PanoramaProgressWidget* render_;
    // The form last applied, which matches the page on top of the stack.
    PassBars::Form form_ = PassBars::Form::single;
};

}  // namespace ferrow
