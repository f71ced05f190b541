#pragma once
// The main window until the real one exists: the status line, the lanes,
// the open question and the end of the log, as PlaceholderView computes them.

#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>

#include "app/mainwindow/PlaceholderView.hpp"

namespace ferrow {

class PlaceholderWindow : public QMainWindow {
public:
    explicit PlaceholderWindow(const AppModel& model);
    // Applies the view state of the model now.
    void refresh();

    // Asked when the pilot closes the window.
    std::function<void()> onClose;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    const AppModel& model_;
    QLabel* status_;
    QLabel* lanes_;
    QLabel* question_;
    QPlainTextEdit* log_;
    PlaceholderView::State shown_;
};

}  // namespace ferrow
