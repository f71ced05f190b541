#pragma once
// The panorama panel of the main window's tray: one tab per panorama set,
// and for the set in front its previews (one per projection) or the list of
// the full-resolution renders picked for it. When the panorama model
// changes while it shows, and after each of its actions, it applies
// PanoramaPanelView::state() again; coming into view it asks the model to
// read the set folders again (in the background). Its only writes to the
// model are the viewed projection and the calls of its buttons.
// PanoLargeView is the large picture of the viewed projection, placed by
// the main window.

#include <QAbstractButton>
#include <QWidget>

#include <vector>

#include "app/owner/AppModel.hpp"
#include "app/models/PanoramaModel.hpp"
#include "app/views/toolwindows/PanoramaPanelState.hpp"

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace ferrow {

class PanoThumb;
class Redraw;

// A set's tab: its phase dot and caption on a rounded background.
class PanoTabButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PanoTabButton(QWidget* parent = nullptr);
    void setTab(const PanoTab& tab);
    const PanoTab& tab() const { return tab_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    PanoTab tab_;
};

// A projection's preview: the picture (or a spinner) in a 120-point box,
// with the projection's name and the mark of its first render under it.
class PanoCellButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int boxHeight = 120;
    static constexpr int thumbPixels = 480;

    explicit PanoCellButton(QWidget* parent = nullptr);
    void setCell(const PanoCell& cell);
    const PanoCell& cell() const { return cell_; }
    PanoThumb* thumb() const { return thumb_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    PanoCell cell_;
    PanoThumb* thumb_;
    QTimer* spinner_;
};

// One picked render: title, then its state by phase.
class PanoPickedRowView : public QWidget {
    Q_OBJECT
public:
    explicit PanoPickedRowView(QWidget* parent = nullptr);
    void setRow(const PanoPickedRow& row);
    const PanoPickedRow& row() const { return row_; }
    QPushButton* openButton() const { return open_; }
    QPushButton* showButton() const { return show_; }
    QProgressBar* progressBar() const { return bar_; }

signals:
    void openRequested(const QString& file);
    void showRequested(const QString& file);

private:
    PanoPickedRow row_;
    QLabel* title_;
    QLabel* text_;
    QLabel* saved_;
    QProgressBar* bar_;
    QPushButton* open_;
    QPushButton* show_;
};

class PanoramaPanel : public QWidget {
    Q_OBJECT
public:
    explicit PanoramaPanel(AppModel& model, QWidget* parent = nullptr);

    // Reads the model again and shows what it holds.
    void refresh();
    const PanoramaPanelState& shown() const { return state_; }
    const PanoramaPanelChoice& choice() const { return choice_; }

    std::vector<PanoTabButton*> tabs() const { return tabs_; }
    std::vector<PanoCellButton*> cells() const { return cells_; }
    std::vector<PanoPickedRowView*> pickedRows() const { return rows_; }
    QPushButton* doneButton() const { return done_; }
    QPushButton* modeButton() const { return modeButton_; }
    QLabel* emptyLabel() const { return empty_; }
    QWidget* noticeRow() const { return noticeRow_; }

signals:
    // An action of the panel changed the model (the viewed projection, the
    // tray closed).
    void modelChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void apply();

    AppModel& model_;
    PanoramaPanelChoice choice_;
    PanoramaPanelState state_;
    Redraw* redraw_;
    QHBoxLayout* tabRow_;
    QPushButton* done_;
    QWidget* modeRow_;
    QLabel* modeText_;
    QPushButton* modeButton_;
    QStackedWidget* stack_;
    QHBoxLayout* cellRow_;
    QVBoxLayout* rowList_;
    QLabel* empty_;
    QWidget* noticeRow_;
    QLabel* notice_;
    std::vector<PanoTabButton*> tabs_;
    std::vector<PanoCellButton*> cells_;
    std::vector<PanoPickedRowView*> rows_;
};

// The large picture of the viewed projection, shown again when the panorama
// model changes (its preview may have been rendered and read).
class PanoLargeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int thumbPixels = 1000;
    PanoLargeView(AppModel& model, PanoramaModel::Viewing viewing, QWidget* parent = nullptr);
    void refresh();
    PanoThumb* thumb() const { return thumb_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    AppModel& model_;
    PanoramaModel::Viewing viewing_;
    PanoThumb* thumb_;
    QTimer* spinner_;
    Redraw* redraw_;
};

}  // namespace ferrow
