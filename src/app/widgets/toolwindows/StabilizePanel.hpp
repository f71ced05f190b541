#pragma once
// The Stabilize panel of the main window's tray: the stabilising queue clip
// by clip, its pause switch, and the 360° files waiting for the 360 studio.
// It keeps no state: when the stabilising model or the runs change (and
// after each of its actions) it takes a new snapshot of the queue and
// applies StabilizePanelView::state().

#include <QWidget>

#include <vector>

#include "app/owner/AppModel.hpp"
#include "app/views/toolwindows/StabilizePanelState.hpp"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ferrow {

class Redraw;

// One job row: dot, result name, status, and for renders and done jobs a bar.
class StabilizeRowView : public QWidget {
    Q_OBJECT
public:
    explicit StabilizeRowView(QWidget* parent = nullptr);
    void setRow(const StabilizeRow& row);
    const StabilizeRow& row() const { return row_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    StabilizeRow row_;
};

class StabilizePanel : public QWidget {
    Q_OBJECT
public:
    explicit StabilizePanel(AppModel& model, QWidget* parent = nullptr);

    // Takes a new snapshot and shows it.
    void refresh();
    const StabilizePanelState& shown() const { return state_; }

    QPushButton* pauseButton() const { return pause_; }
    QPushButton* doneButton() const { return done_; }
    QPushButton* studioShowButton() const { return studioShow_; }
    QPushButton* studioNotNowButton() const { return studioNotNow_; }
    QPushButton* studioOpenButton() const { return studioOpen_; }
    QWidget* studioBlock() const { return studio_; }
    std::vector<StabilizeRowView*> rows() const { return rows_; }

signals:
    // An action of the panel changed the model (the tray may have closed).
    void modelChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void acted();

    AppModel& model_;
    StabilizePanelState state_;
    Redraw* redraw_;
    QLabel* title_;
    QLabel* status_;
    QPushButton* pause_;
    QPushButton* done_;
    QWidget* studio_;
    QLabel* studioCount_;
    QLabel* studioNote_;
    QPushButton* studioShow_;
    QPushButton* studioNotNow_;
    QPushButton* studioOpen_;
    QVBoxLayout* list_;
    QLabel* nothing_;
    std::vector<StabilizeRowView*> rows_;
};

}  // namespace ferrow
