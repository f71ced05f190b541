#pragma once
// Owns every window of the application: the main window and the four tool
// windows (Settings, Fleet Registry, Card Health, Help). The main window is
// built at launch; each tool window is made by its factory on first use,
// kept for the life of the process and brought forward on every later
// request. The model drives it through WindowControl.

#include <QObject>
#include <QPointer>
#include <QAction>
#include <QList>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/base/WindowControl.hpp"
#include "app/views/mainwindow/WindowFit.hpp"

namespace ferrow {

class AppModel;

class WindowController : public QObject, public WindowControl {
    Q_OBJECT
public:
    // What makes the tool windows; set at start-up. A missing factory gives
    // an empty window with the right title and size.
    struct Factories {
        std::function<QWidget*()> settings;
        std::function<QWidget*()> registry;
        std::function<QWidget*()> cardHealth;
        std::function<QWidget*()> help;
        // Called on every openRegistry(), before the window comes forward.
        std::function<void(QWidget* registry)> reloadRegistry;
        // Shows a topic in the Help window and clears its search.
        std::function<void(QWidget* help, const std::string& topic)> showHelpTopic;
    };

    WindowController(AppModel& model, Factories factories, QObject* parent = nullptr);
    ~WindowController() override;

    // The main window; this sizes it (applyLayout) and watches its closing.
    void setMainWindow(QWidget* window);
    QWidget* mainWindow() const { return main_; }
    // Closing the main window: the quit marker, the runs told to stop and
    // the application ended. Set by the launch.
    std::function<void()> onMainWindowClose;
    // Whether the pilot can still reach a hidden main window (the tray icon
    // is showing). Unset or false: hideMainWindow() leaves the window up.
    std::function<bool()> canHide;
    // The height of the pass area; by default the one lane's minimal block
    // or the lanes' steps. The main window may give its measured one.
    std::function<double()> passesHeight;

    // The application's own keys (Ctrl+, Ctrl+Q Ctrl+O F1, from the menu
    // bar's items): every tool window answers them as the main window does.
    // Each tool window also closes on Escape and Ctrl+W.
    void shareKeys(QList<QAction*> actions);

    // The main window's content size for the model's state now.
    QSize mainContentSize() const;

    QWidget* settingsWindow() const { return settings_; }
    QWidget* registryWindow() const { return registry_; }
    QWidget* cardHealthWindow() const { return cardHealth_; }
    QWidget* helpWindow() const { return help_; }

    void showMainWindow() override;
    void hideMainWindow() override;
    void applyLayout(bool animated) override;
    void openSettings() override;
    void openRegistry() override;
    void openCardHealth() override;
    void openHelp(const std::optional<std::string>& topic) override;

    // Sizes of the tool windows, in points (one point is one pixel).
    static constexpr QSize settingsSize{580, 600};
    static constexpr QSize registrySize{1060, 680};
    static constexpr QSize helpSize{780, 540};
    static constexpr int cardHealthMinHeight = 780;
    static constexpr QSize cardHealthMinimum{560, 400};
    static constexpr int cardHealthOffset = 28;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* make(const std::function<QWidget*()>& factory, const QString& title, QSize size);
    void bringForward(QWidget* window);
    // The space the main window's own bars take above its content.
    int mainChrome() const;

    AppModel& model_;
    Factories factories_;
    QPointer<QWidget> main_;
    QPointer<QWidget> settings_, registry_, cardHealth_, help_;
    // The frame each window was last fitted to its screen with.
    std::map<const QObject*, WindowFit::Frame> fittedFrames_;
    // The size each tool window asked for when it was made.
    std::map<const QObject*, QSize> wantedSizes_;
    QList<QAction*> sharedKeys_;
};

}  // namespace ferrow
