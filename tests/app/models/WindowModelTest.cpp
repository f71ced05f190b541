// The window model alone: the tray panel remembers whether it opened the
// log tray, a panel already open is not replaced, and an armed auto-hide
// falls due only while it is the latest and no panel is open.

#include <gtest/gtest.h>

#include "app/base/VirtualQueue.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/models/WindowModel.hpp"
#include "platform/AppPaths.hpp"

namespace ferrow {
namespace {

// A window model with no window and no preferences file.
struct WindowAlone {
    // Declared in the order they must be built: the preferences take the paths, and the window
    // model takes the queue and the preferences. Moved further up, it would be handed members that
    // do not exist yet.
    test::VirtualQueue queue;
    AppPaths paths;
    PrefsModel prefs{paths};
    WindowModel window{queue, prefs};
};

TEST(WindowModel, ClosingThePanelClosesTheLogTrayOnlyWhenThePanelOpenedIt) {
    struct Case {
        const char* name;
        bool trayBefore;
        bool closeTray;
    };
    // The tray's state before the panel opens is the only difference between the cases: a tray the
    // panel opened is to close with it, one that was open already stays.
    for (const Case& c : {Case{"tray was closed", false, true}, Case{"tray was open", true, false}}) {
        WindowAlone alone;
        WindowModel& window = alone.window;
        window.setLogTray(c.trayBefore);
        ASSERT_TRUE(window.openPanel(false)) << c.name;
        const auto closed = window.closePanel();
        ASSERT_TRUE(closed) << c.name;
        EXPECT_EQ(closed->closeTray, c.closeTray) << c.name;
        EXPECT_FALSE(window.closePanel()) << c.name << ": closing a closed panel changes nothing";
    }
}

TEST(WindowModel, AnOpenPanelIsNotReplacedAndAReopenedOneShowsItsOwnPage) {
    WindowAlone alone;
    WindowModel& window = alone.window;
    ASSERT_TRUE(window.openPanel(false));
    EXPECT_TRUE(window.logTrayOpen()) << "the panel opens the log tray under it";
    EXPECT_FALSE(window.openPanel(true)) << "the panorama panel stays";
    EXPECT_FALSE(window.stabilizePanel());
    window.togglePanelLog();
    EXPECT_TRUE(window.panelShowsLog());
    // The first open noted the tray as closed and then opened it. Had the refused open noted it
    // again, closeTray would now be false.
    const auto closed = window.closePanel();
    ASSERT_TRUE(closed);
    EXPECT_TRUE(closed->closeTray) << "the refused open did not note the tray as open before";
    EXPECT_FALSE(window.panelShowsLog());

    // The argument picks the page: true opens the stabilize page, false the panorama page.
    ASSERT_TRUE(window.openPanel(true));
    EXPECT_TRUE(window.stabilizePanel());
    EXPECT_FALSE(window.panelShowsLog());
    ASSERT_TRUE(window.closePanel());
    EXPECT_FALSE(window.stabilizePanel());
}

TEST(WindowModel, AnArmedHideFallsDueOnlyWhileItIsTheLatestAndNoPanelIsOpen) {
    struct Case {
        const char* name;
        bool shownSince;
        bool armedAgain;
        bool panel;
        bool due;
    };
    for (const Case& c : {Case{"untouched", false, false, false, true}, Case{"shown since", true, false, false, false},
                          Case{"armed again", false, true, false, false}, Case{"a panel", false, false, true, false}}) {
        WindowAlone alone;
        WindowModel& window = alone.window;
        window.shown();
        // armHide() returns the number that hideStillDue() checks later. Showing the window or
        // arming again makes an older number stale; an open panel blocks even the latest one.
        const int armed = window.armHide();
        if (c.shownSince) window.shown();
        if (c.armedAgain) (void)window.armHide();
        if (c.panel) {
            ASSERT_TRUE(window.openPanel(false));
        }
        EXPECT_EQ(window.hideStillDue(armed), c.due) << c.name;
    }
}

// hide() refuses while the window is pinned, and its result says whether it hid. Once unpinned,
// the same call hides the window.
TEST(WindowModel, APinnedWindowStaysShown) {
    WindowAlone alone;
    WindowModel& window = alone.window;
    window.shown();
    window.setPinned(true);
    EXPECT_FALSE(window.hide());
    EXPECT_TRUE(window.visible());
    window.setPinned(false);
    EXPECT_TRUE(window.hide());
    EXPECT_FALSE(window.visible());
}

}  // namespace
}  // namespace ferrow
