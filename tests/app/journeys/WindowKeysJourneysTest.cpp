// The application's keys from every one of its windows, as a pilot working
// without the mouse meets them: Ctrl+, F1, Ctrl+O and Ctrl+Q wherever the
// keyboard is, Escape and Ctrl+W putting a tool window away, Escape leaving
// a sheet, Return pressing the button that has the keyboard, and the
// keyboard where the pilot goes on after a sheet opens or a folder is
// checked. Each step leaves a picture beside the gallery's.

#include <gtest/gtest.h>

#include <filesystem>

#include "Desktop.hpp"
#include "foundation/JSONValue.hpp"
#include "support/MediaFixtures.hpp"
#include "support/Requirement.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::Journey;
using test::Pick;
using test::Shown;
using test::Snapshot;

#ifdef FERROW_APP_BINARY

void keysHome(Journey& j, bool localCopies) {
    JSONObject prefs = test::folderDestinationPrefs(j.home().folder("Footage"), localCopies);
    prefs.set("storage_area", JSONValue(j.home().folder("Storage").string()));
    test::writePrefs(j, prefs);
}

// The window titled `title` is active, for the window manager and the
// application.
::testing::AssertionResult active(Journey& j, const std::string& title) {
    std::string seen;
    const bool held = test::eventually(
        [&] {
            const auto s = j.snapshot();
            const Shown* w = s ? s->window(title) : nullptr;
            seen = "window manager: \"" + j.activeWindowTitle() + "\", application: " +
                   (w ? (w->active ? "active" : "not active") : "no such window");
            return w && w->active && j.activeWindowTitle() == title;
        },
        20, std::chrono::milliseconds(150));
    if (held) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << title << "\" is not active: " << seen;
}

::testing::AssertionResult closed(Journey& j, const std::string& title) {
    const bool gone = test::eventually(
        [&] {
            const auto s = j.snapshot();
            return s && !s->window(title);
        },
        20, std::chrono::milliseconds(150));
    if (gone) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << title << "\" is still open";
}

const Shown* focusOf(const Snapshot& s) { return s.byID(s.focus); }

// The control that has the keyboard satisfies `wanted`.
::testing::AssertionResult keysOn(Journey& j, const std::function<bool(const Shown&)>& wanted, const std::string& what) {
    std::string seen = "nothing";
    const bool on = test::eventually(
        [&] {
            const auto s = j.snapshot();
            const Shown* f = s ? focusOf(*s) : nullptr;
            seen = f ? f->describe() : std::string("nothing");
            return f && wanted(*f);
        },
        20, std::chrono::milliseconds(150));
    if (on) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the keyboard is not on " << what << " but on " << seen;
}

// Every tool window answers the application's keys and goes away with
// Escape or Ctrl+W.
TEST(JourneyWindowKeys, TheApplicationsKeysWorkFromEveryWindowAndEscapeOrCtrlWClosesATool) {
    Journey j("window-keys");
    NEED_DISPLAY(j);
    keysHome(j, false);
    j.launch({});
    ASSERT_TRUE(test::pastLaunchSheet(j));

    // Card Health: Ctrl+, brings Settings; Escape puts Settings away.
    ASSERT_TRUE(j.click(Pick{"cardHealth"}));
    ASSERT_TRUE(active(j, "Card Health"));
    j.key("ctrl+comma");
    EXPECT_TRUE(active(j, "Ferrow Settings")) << "Ctrl+, from Card Health";
    j.picture("1-settings-from-card-health");
    j.key("Escape");
    EXPECT_TRUE(closed(j, "Ferrow Settings")) << "Escape closes Settings";

    // Card Health, active again: F1 brings Help; Ctrl+W puts Help away.
    ASSERT_TRUE(active(j, "Card Health"));
    j.key("F1");
    EXPECT_TRUE(active(j, "Ferrow Help")) << "F1 from Card Health";
    j.key("ctrl+w");
    EXPECT_TRUE(closed(j, "Ferrow Help")) << "Ctrl+W closes Help";

    // Card Health: Ctrl+O opens the folder-card sheet in the main window;
    // Escape leaves it.
    ASSERT_TRUE(active(j, "Card Health"));
    j.key("ctrl+o");
    EXPECT_TRUE(j.await(Pick{"firstRunHost/folder"}, 30)) << "Ctrl+O from Card Health";
    EXPECT_TRUE(active(j, "Ferrow"));
    j.picture("2-folder-card-from-card-health");
    j.key("Escape");
    EXPECT_TRUE(j.awaitGone(Pick{"firstRunHost"}, 20)) << "Escape leaves the folder-card sheet";

    // Card Health: Escape puts it away.
    ASSERT_TRUE(j.click(Pick{"cardHealth"}));
    ASSERT_TRUE(active(j, "Card Health"));
    j.key("Escape");
    EXPECT_TRUE(closed(j, "Card Health")) << "Escape closes Card Health";

    // The registry, from Settings' button: Ctrl+, there brings Settings
    // back; Ctrl+W closes the registry.
    ASSERT_TRUE(j.menu("Edit", "Preferences…"));
    ASSERT_TRUE(active(j, "Ferrow Settings"));
    ASSERT_TRUE(j.click(Pick{"", "QPushButton", "Open…"}));
    ASSERT_TRUE(active(j, "Fleet Registry"));
    j.key("ctrl+comma");
    EXPECT_TRUE(active(j, "Ferrow Settings")) << "Ctrl+, from the registry";
    j.closeWindow("Ferrow Settings");
    ASSERT_TRUE(active(j, "Fleet Registry"));
    j.key("ctrl+w");
    EXPECT_TRUE(closed(j, "Fleet Registry")) << "Ctrl+W closes the registry";

    // Ctrl+Q from Help ends the application.
    ASSERT_TRUE(j.menu("Help", "Ferrow Help"));
    ASSERT_TRUE(active(j, "Ferrow Help"));
    j.picture("3-help");
    j.key("ctrl+q");
    EXPECT_TRUE(j.app().exitStatus(30).has_value()) << "Ctrl+Q from Help quits";
}

// Sheets and the keyboard: the local-copy sheet opens with the keys on its
// main action, not on Cancel, and Escape leaves it; Return presses the
// button that has the keyboard; after "Check Folder" the keys are on
// "Save & Continue ▶", where the pilot goes on.
TEST(JourneyWindowKeys, SheetsTakeEscapeReturnAndPutTheKeysWhereThePilotGoesOn) {
    Journey j("sheet-keys-on");
    NEED_DISPLAY(j);
    keysHome(j, true);
    j.launch({"--settings-tab=advanced"});  // where the destination is opened from

    ASSERT_TRUE(j.await(Pick{"localCopy/leave"}, 60)) << j.output();
    EXPECT_TRUE(keysOn(j, [](const Shown& w) { return w.name == "save"; }, "the local-copy sheet's Save"));
    j.picture("1-local-copy-opens");
    j.key("Escape");
    ASSERT_TRUE(j.awaitGone(Pick{"localCopy"}, 20)) << "Escape leaves the local-copy sheet";

    // About: Tab to OK, Return.
    ASSERT_TRUE(j.menu("Help", "About Ferrow"));
    ASSERT_TRUE(j.await(Pick{"firstRunHost"}, 30));
    j.key("Escape");
    EXPECT_TRUE(j.awaitGone(Pick{"firstRunHost"}, 20)) << "Escape leaves About";

    // The destination sheet from Settings: a folder typed, Check Folder by
    // the keyboard, and the keys on Save & Continue after the check.
    ASSERT_TRUE(j.menu("Edit", "Preferences…"));
    ASSERT_TRUE(j.click(Pick{"switch:Upload destination"}));
    ASSERT_TRUE(j.await(Pick{"uploadDestination"}, 30)) << j.output();
    ASSERT_TRUE(active(j, "Ferrow"));
    const auto folderField = j.await(Pick{"uploadDestination/folder", "QLineEdit"}, 30);
    ASSERT_TRUE(folderField);
    ASSERT_TRUE(j.click(Pick{"uploadDestination/folder", "QLineEdit"}));
    j.key("ctrl+a");
    j.type(j.home().folder("Footage2").string());
    ASSERT_TRUE(j.await(Pick{"uploadDestination/test"}, 20));
    // Tab from the field to Check Folder, each Tab read once it has moved
    // the keyboard on.
    std::int64_t last = 0;
    for (int i = 0; i < 10; ++i) {
        std::optional<Snapshot> s;
        test::eventually(
            [&] {
                s = j.snapshot();
                const Shown* f = s ? focusOf(*s) : nullptr;
                return f && f->id != last;
            },
            10);
        const Shown* f = s ? focusOf(*s) : nullptr;
        if (!f || f->name == "test") break;
        last = f->id;
        j.key("Tab");
    }
    ASSERT_TRUE(keysOn(j, [](const Shown& w) { return w.name == "test"; }, "Check Folder"));
    j.picture("2-check-folder-ringed");
    j.key("Return");  // the focused button, as the desktop's dialogs press it
    EXPECT_TRUE(test::eventually(
        [&] {
            const auto s = j.snapshot();
            const Shown* result = s ? s->first(Pick{"uploadDestination/result"}) : nullptr;
            return result && result->text.starts_with("Ready");
        },
        60))
        << "Return on Check Folder checks the folder";
    EXPECT_TRUE(keysOn(j, [](const Shown& w) { return w.name == "save"; }, "Save & Continue"));
    j.picture("3-checked");
    j.key("Escape");
    EXPECT_TRUE(j.awaitGone(Pick{"uploadDestination"}, 20)) << "Escape cancels the destination sheet";
}

#endif

}  // namespace
}  // namespace ferrow
