#pragma once
// The main window's own state: shown or hidden, pinned, the log tray, the
// tray panel over it (panoramas or stabilising, or the log instead), the
// screen's height, a pending auto-hide, and whether the application is a
// demo or ending. It owns that state: the views read it through the
// accessors below and change it only through the named actions; the app
// model does what the window system and the preferences are asked. Main
// thread only, like the app model that owns it.

#include <optional>
#include "app/shell/Changed.hpp"

namespace ferrow {

class WindowModel {
public:
    // Raised by every action that changes what the views show.
    const Changed& changes() const { return changed_; }

    WindowModel() = default;
    WindowModel(const WindowModel&) = delete;
    WindowModel& operator=(const WindowModel&) = delete;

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

    // ---- the log tray and the tray panel --------------------------------------------
    bool logTrayOpen() const { return logTrayOpen_; }
    void setLogTray(bool open);
    bool panelOpen() const { return panelOpen_; }
    // The open panel shows the log in its place.
    bool panelShowsLog() const { return panelShowsLog_; }
    // The open panel is the stabilising one (else the panoramas).
    bool stabilizePanel() const { return stabilizePanel_; }
    // Opens the panel, noting whether the log tray was open before; false
    // (nothing changes) while a panel is open.
    [[nodiscard]] bool openPanel(bool stabilizing);
    struct Closed {
        // The log tray was closed before the panel opened it.
        bool closeTray = false;
    };
    // None when no panel was open.
    [[nodiscard]] std::optional<Closed> closePanel();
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
};

}  // namespace ferrow
