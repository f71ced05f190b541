#pragma once
// The main window's own state: shown or hidden, pinned, the log tray, the
// tray panel over it (panoramas or stabilising, or the log instead), the
// screen's height, a pending auto-hide, and whether the application is a
// demo or ending. It owns that state: the views read it through the
// accessors below and change it only through the named actions, which also
// ask the window system (through WindowControl, or the hooks that stand in
// for it) and store the pilot's choices (pin, log tray) in the preferences.
// Main thread only, like the app model that owns it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/BackgroundWork.hpp"
#include "app/base/Changed.hpp"
#include "app/base/MainQueue.hpp"

namespace ferrow {

class JSONObject;
class LanesModel;
class PrefsModel;
class WindowControl;

class WindowModel {
public:
    // Raised by every action that changes what the views show.
    const Changed& changes() const { return changed_; }

    // An auto-hide falls due this long after it is armed.
    static constexpr double hideDelaySec = 10;

    // What the model asks of its owner; every hook is optional.
    struct Hooks {
        // Stand-ins for the window control's showing and hiding (tests).
        std::function<void()> showWindow;
        std::function<void()> hideWindow;
        // The layout the windows show changed.
        std::function<void()> applyLayout;
        // How many runs are under way (a run keeps the window up).
        std::function<int()> activeRuns;
        // The tray panel closed.
        std::function<void()> panelClosed;
        // The status panel's switch as the preferences hold it (the restore).
        std::function<void(const JSONObject& prefs)> restoreStatusPanel;
        // Stand-ins for opening Settings and showing files in the file manager.
        std::function<void()> openSettings;
        std::function<void(const std::vector<std::string>& files)> revealFiles;
        // Where the model's background work runs (another owner's thread, or
        // a test's runner). None: a thread of the model's own.
        BackgroundWork::Runner background;
    };

    // `prefs` is read at every call: start-up chooses its file later.
    WindowModel(MainQueue& queue, PrefsModel& prefs, Hooks hooks = {});
    WindowModel(const WindowModel&) = delete;
    WindowModel& operator=(const WindowModel&) = delete;

    // The windows the model drives; set once at launch, every window
    // operation does nothing without it.
    WindowControl* control() const { return control_; }
    void useControl(WindowControl* control) { control_ = control; }

    // ---- the window --------------------------------------------------------------
    bool visible() const { return visible_; }
    bool pinned() const { return pinned_; }
    // The height of the main screen's visible frame; none without a screen.
    const std::optional<double>& screenHeight() const { return screenHeight_; }
    // Shown: a pending hide no longer applies.
    void shown();
    // False (and still shown) while pinned.
    [[nodiscard]] bool hide();
    void setPinned(bool on);
    void setScreenHeight(double height);
    // Arms an auto-hide; the number names it for hideStillDue.
    [[nodiscard]] int armHide();
    // The hide armed as `armed` is the latest, and no panel is open.
    [[nodiscard]] bool hideStillDue(int armed) const;

    // Shows the main window (a pending hide no longer applies).
    void showWindow();
    // Hides it, unless pinned.
    void hideWindow();
    // Hides the main window 10 s from now, unless pinned or shown again
    // since, or a run or an open panel keeps it up then.
    void scheduleHide();
    // The pin as stored; a pinned window is shown.
    void loadPin();
    // Pins or unpins, stores it; an unpinned window hides soon when no run is under way.
    void togglePin();
    // At launch: the status panel and the pin as stored. The log tray always
    // starts closed; its stored choice is written but never read back.
    void restorePreferences();
    // The height of the passes area: the single-lane form for one lane,
    // else every lane's block but no more than the screen leaves.
    [[nodiscard]] double passesHeight(const LanesModel& lanes) const;
    // The main window's "Adjust Clock": the Help window on the clock page of
    // the first unfinished lane's device (the overview without a lane).
    void openClockHelp(const LanesModel& lanes);
    // Opens the Settings window (on the tab it showed last).
    void openSettings();
    // Shows the files selected in the file manager.
    void revealFiles(const std::vector<std::string>& files);

    // ---- the log tray and the tray panel --------------------------------------------
    bool logTrayOpen() const { return logTrayOpen_; }
    // Opens or closes the log tray, stores the choice and lays the window out again.
    void setLogTray(bool open);
    bool panelOpen() const { return panelOpen_; }
    // The open panel shows the log in its place.
    bool panelShowsLog() const { return panelShowsLog_; }
    // The open panel is the stabilising one (else the panoramas).
    bool stabilizePanel() const { return stabilizePanel_; }
    // Opens the panel (panoramas or stabilising), noting whether the log
    // tray was open before, then opens the tray under it and shows the
    // window; false (nothing changes) while a panel is open.
    bool openPanel(bool stabilizing);
    struct Closed {
        // The log tray was closed before the panel opened it.
        bool closeTray = false;
    };
    // Closes the panel, and the log tray when the panel opened it; the
    // window hides soon when no run is under way. None when no panel was open.
    std::optional<Closed> closePanel();
    // Switches the open panel between its own page and the log.
    void togglePanelLog();

    // ---- the application -----------------------------------------------------------
    // Filled with sample state by the "--demo-" switches.
    bool demo() const { return demo_; }
    void startDemo();
    // The application is ending: questions are answered with their defaults.
    bool closing() const { return closing_; }
    void startClosing();

private:
    void layoutChanged();

    MainQueue& queue_;
    PrefsModel& prefs_;
    Hooks hooks_;
    WindowControl* control_ = nullptr;
    bool visible_ = false;
    bool pinned_ = false;
    std::optional<double> screenHeight_;
    int hideArmed_ = 0;
    bool logTrayOpen_ = false;
    bool panelOpen_ = false;
    bool panelShowsLog_ = false;
    bool stabilizePanel_ = false;
    bool trayWasOpen_ = false;
    bool demo_ = false;
    bool closing_ = false;
    Changed changed_;
    // The model's background work, made at its first job; last, so stopped
    // first when the model goes.
    std::unique_ptr<BackgroundWork> work_;
};

}  // namespace ferrow
