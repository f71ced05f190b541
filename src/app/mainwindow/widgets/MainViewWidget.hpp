#pragma once
// The root of the main window: header (mark, name, busy indicator, status
// line, drone badge), controls block, passes area, log bar and tray, the
// dimmed question overlay and the app-level sheet. Everything it shows is
// applied from the view states of the model and a "now".

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "app/mainwindow/MainView.hpp"
#include "app/mainwindow/StatusLine.hpp"
#include "app/mainwindow/widgets/ControlsWidget.hpp"
#include "app/mainwindow/widgets/LogWidgets.hpp"
#include "app/mainwindow/widgets/MainCommands.hpp"
#include "app/mainwindow/widgets/PassesWidget.hpp"

class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace ferrow {

class DroneGlyphWidget;

class MainViewWidget : public QWidget {
public:
    explicit MainViewWidget(QWidget* parent = nullptr);

    MainCommands commands;
    // The panorama render's environment (file checks, application names).
    PanoramaProgress::Environment renderEnvironment;
    // The status panel's rows; the model's own rows when unset.
    std::function<std::vector<StatusPanel::HUDRow>(const AppModel&, AppModel::TimePoint)> statusRows;
    // Read at each redraw: whether the preview box is shown.
    std::function<bool()> previewEnabled;

    // Applies the model at `now`.
    void apply(const AppModel& model, AppModel::TimePoint now);

    // The question host shown on the card over the dimmed window, and the
    // sheet host shown at the top of the window.
    void setQuestionHost(QWidget* host);
    void setSheetHost(QWidget* host);
    // The tool panels the tray may show instead of the log.
    void setTrayPanels(QWidget* stabilize, QWidget* panoramas);

    [[nodiscard]] const MainView::Frame& frame() const { return frame_; }
    [[nodiscard]] const StatusLine::Display& statusLine() const { return statusDisplay_; }
    [[nodiscard]] QLabel* statusLabel() const { return status_; }
    [[nodiscard]] PassesWidget* passes() const { return passes_; }
    [[nodiscard]] ControlsWidget* controls() const { return controls_; }
    [[nodiscard]] LogBarWidget* logBar() const { return logBar_; }
    [[nodiscard]] LogPane* logPane() const { return logPane_; }
    [[nodiscard]] QWidget* overlay() const;
    [[nodiscard]] QWidget* sheetLayer() const { return sheetLayer_; }
    [[nodiscard]] QWidget* tray() const { return tray_; }
    // The busy indicator is shown.
    [[nodiscard]] bool busyShown() const;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    class Busy;
    class Overlay;
    class Badge;
    void placeLayers();

    Busy* busy_;
    QLabel* status_;
    Badge* badge_;
    ControlsWidget* controls_;
    PassesWidget* passes_;
    LogBarWidget* logBar_;
    QVBoxLayout* root_;
    QWidget* logBarSpace_;
    QWidget* tray_;
    QStackedWidget* trayStack_;
    LogPane* logPane_;
    QWidget* stabilize_;
    QWidget* panoramas_;
    Overlay* overlay_;
    QWidget* card_;
    QScrollArea* cardScroll_;
    QWidget* emptyQuestion_;
    QPointer<QWidget> questionHost_;
    QWidget* sheetLayer_;
    QWidget* sheetPanel_;
    QWidget* emptySheet_;
    QPointer<QWidget> sheetHost_;
    MainView::Frame frame_;
    StatusLine::Display statusDisplay_;
};

}  // namespace ferrow
