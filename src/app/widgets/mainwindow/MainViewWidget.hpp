#pragma once
// The root of the main window: header (mark, name, busy indicator, status
// line, drone badge), controls block, passes area, log bar and tray, the
// app-level sheet and the dimmed question overlay. Everything it shows is
// applied from the view states of the model and a "now".
//
// Three layers lie over the content, bottom to top: the dimmed question
// layer, the sheet (dimmed too, hanging from the top at its own width) and
// the question card. Each layer takes the clicks meant for the window under
// it, never those of a layer above: a question can be answered whatever
// sheet is open, and the sheet stays usable while a question waits. The
// layers are placed again whenever their content asks for another size, not
// only when the window is resized. The content scrolls when the window is
// smaller than it.
//
// While a layer is up the keyboard stays on the topmost one: the question's
// card takes it when it appears (a sheet under it waits), a sheet when it
// opens, and Tab walks that layer's controls alone, never those of a sheet
// under a question or of the window under them.

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "app/views/mainwindow/MainView.hpp"
#include "app/views/mainwindow/StatusLine.hpp"
#include "app/owner/AppModel.hpp"
#include "app/widgets/mainwindow/ControlsWidget.hpp"
#include "app/widgets/mainwindow/LogWidgets.hpp"
#include "app/widgets/mainwindow/MainCommands.hpp"
#include "app/widgets/mainwindow/PassesWidget.hpp"

class QScrollArea;
class QTimer;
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

    // Applies the model at `now`.
    void apply(const AppModel& model, AppModel::TimePoint now);

    // The question host shown on the card over the dimmed window, and the
    // sheet host shown at the top of the window. Either is laid out again
    // whenever its size hint changes. A question host may name the question
    // it holds in the property `questionIDProperty` (the request's id, 0 for
    // none); the card then shows only once that is the model's question.
    static constexpr const char* questionIDProperty = "questionID";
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
    [[nodiscard]] QWidget* sheetLayer() const;
    // The question's card (around the host) and the sheet's panel.
    [[nodiscard]] QWidget* questionCard() const { return cardScroll_; }
    [[nodiscard]] QWidget* sheetPanel() const { return sheetScroll_; }
    // The scroll view that holds the content under the layers.
    [[nodiscard]] QScrollArea* contentScroll() const { return contentScroll_; }
    [[nodiscard]] QWidget* tray() const { return tray_; }
    // The busy indicator is shown.
    [[nodiscard]] bool busyShown() const;

    // Places the layers for the window's size and their content's size
    // hints now (it also runs by itself when either changes).
    void placeLayers();

protected:
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Tab and Backtab: within the layers while one is up.
    bool focusNextPrevChild(bool next) override;

private:
    class Busy;
    class Overlay;
    class Badge;
    // Orders the layers: the question layer, the sheet, the question card.
    void stackLayers();
    // Gives the keyboard to the question unless it already has it.
    void focusQuestion();
    // Whether a question or a sheet is up, and whether `w` lies on the
    // topmost of them (the question's card while one is shown).
    [[nodiscard]] bool layersUp() const;
    [[nodiscard]] bool onLayer(const QWidget* w) const;
    // A layer is up and the keyboard is elsewhere (behind it, or nowhere
    // since the control that had it went): the question takes it, else the
    // sheet's first control.
    void keepKeyboardOnLayers();
    // The part of the view the screen shows (all of it when the window is
    // not shown, or hardly on the screen).
    [[nodiscard]] QRect seenPart() const;
    // Follows the window's moves.
    void watchWindow();
    // The size the question's card asks for now.
    [[nodiscard]] QSize cardHint() const;
    // A question is shown and the host (if it names its question) holds it.
    [[nodiscard]] bool questionCardReady() const;

    Busy* busy_;
    QLabel* status_;
    Badge* badge_;
    ControlsWidget* controls_;
    PassesWidget* passes_;
    LogBarWidget* logBar_;
    QScrollArea* contentScroll_;
    QWidget* content_;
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
    Overlay* sheetLayer_;
    QScrollArea* sheetScroll_;
    QWidget* sheetPanel_;
    QWidget* emptySheet_;
    QPointer<QWidget> sheetHost_;
    // Gives the keys back to the topmost layer once a move of the focus is done.
    QTimer* keysBack_;
    QPointer<QWidget> watched_;
    QSize placedCardHint_;
    QSize placedSheetHint_;
    MainView::Frame frame_;
    StatusLine::Display statusDisplay_;
};

}  // namespace ferrow
