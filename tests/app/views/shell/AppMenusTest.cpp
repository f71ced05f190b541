// The menus as a Linux desktop places them: every item with its menu, its
// shortcut and whether it can be chosen, and the tray icon's menu without
// shortcuts.

#include <gtest/gtest.h>

#include <set>

#include "app/views/shell/AppMenus.hpp"

namespace ferrow {
namespace {

using AppMenus::Command;

// One item as the test expects it, with its menu's title written beside it so that the whole bar
// compares as one flat list. Rows leave enabled at true unless they say otherwise, as the version
// row does.
struct MenuRow {
    std::string menu, title;
    Command command;
    std::string keys;
    bool enabled = true;
};

TEST(AppMenus, EachItemSitsInItsMenuWithTheUsualShortcut) {
    const std::vector<MenuRow> expected{
        {"File", "Open Folder as Card…", Command::openFolderCard, "Ctrl+O"},
        {"File", "Snooze", Command::snooze, ""},
        {"File", "Quit Ferrow", Command::quit, "Ctrl+Q"},
        {"Edit", "Undo", Command::undo, "Ctrl+Z"},
        {"Edit", "Redo", Command::redo, "Ctrl+Shift+Z"},
        {"Edit", "Cut", Command::cut, "Ctrl+X"},
        {"Edit", "Copy", Command::copy, "Ctrl+C"},
        {"Edit", "Paste", Command::paste, "Ctrl+V"},
        {"Edit", "Paste and Match Style", Command::pasteAndMatchStyle, "Ctrl+Shift+V"},
        {"Edit", "Delete", Command::deleteSelection, "Del"},
        {"Edit", "Select All", Command::selectAll, "Ctrl+A"},
        {"Edit", "Preferences…", Command::preferences, "Ctrl+,"},
        {"Help", "Ferrow Help", Command::help, "F1"},
        {"Help", "Getting Started", Command::gettingStarted, ""},
        {"Help", "Dates and Clocks", Command::datesAndClocks, ""},
        {"Help", "Show Log", Command::showLog, ""},
        {"Help", "Open Log Folder", Command::openLogFolder, ""},
        {"Help", "About Ferrow", Command::about, ""},
        {"Help", "Version 9.8.7", Command::none, "", false},
    };
    // The bar is flattened in order and separators are dropped, so their places in these menus are
    // not checked here. Menu titles are gathered apart, because a menu holding nothing but
    // separators would leave no row behind.
    std::vector<MenuRow> shown;
    std::vector<std::string> menus;
    for (const AppMenus::Menu& m : AppMenus::menuBar("9.8.7")) {
        menus.push_back(m.title);
        for (const AppMenus::Item& i : m.items)
            if (!i.separator()) shown.push_back({m.title, i.title, i.command, i.keys, i.enabled});
    }
    EXPECT_EQ(menus, (std::vector<std::string>{"File", "Edit", "Help"})) << "no application menu named after the app";
    // Must stop the test on a mismatch: the loop below indexes shown by the positions of expected
    // and would read past the end of a shorter list.
    ASSERT_EQ(shown.size(), expected.size());
    for (std::size_t n = 0; n < expected.size(); ++n) {
        SCOPED_TRACE(expected[n].menu + " ▸ " + expected[n].title);
        EXPECT_EQ(shown[n].menu, expected[n].menu);
        EXPECT_EQ(shown[n].title, expected[n].title);
        EXPECT_EQ(shown[n].command, expected[n].command);
        EXPECT_EQ(shown[n].keys, expected[n].keys);
        EXPECT_EQ(shown[n].enabled, expected[n].enabled);
    }
}

TEST(AppMenus, OnlyTheTextCommandsLeaveTheirKeysToTheTextField) {
    // The flag is compared both ways: these eight commands must have textFieldKey set, and an item
    // outside the set must not, Preferences in the same Edit menu included.
    const std::set<Command> text{Command::undo,  Command::redo,  Command::cut,
                                 Command::copy,  Command::paste, Command::pasteAndMatchStyle,
                                 Command::deleteSelection, Command::selectAll};
    // Declared outside both loops so that a shortcut used in File and again in Help is found too.
    std::set<std::string> keys;
    for (const AppMenus::Menu& m : AppMenus::menuBar("1")) {
        for (const AppMenus::Item& i : m.items) {
            if (i.separator()) continue;
            EXPECT_EQ(i.textFieldKey, text.contains(i.command)) << i.title;
            // Items without a shortcut stay out of the set, or the second empty text would count
            // as a shared key.
            if (!i.keys.empty()) {
                EXPECT_TRUE(keys.insert(i.keys).second) << "two items share " << i.keys;
            }
        }
    }
}

TEST(AppMenus, TheTrayMenuIsLedByShowFerrowAndHasNoShortcuts) {
    std::vector<std::string> titles;
    for (const AppMenus::Item& i : AppMenus::trayMenu("9.8.7")) {
        // A separator stands in the list as a dash, so the comparison below also fixes where the
        // groups of the tray menu begin and end.
        titles.push_back(i.separator() ? "—" : i.title);
        EXPECT_EQ(i.keys, "") << i.title;
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Show Ferrow", "Open Folder as Card…", "—", "About Ferrow",
                                                "Version 9.8.7", "—", "Preferences…", "Snooze", "—", "Ferrow Help",
                                                "Getting Started", "Dates and Clocks", "—", "Show Log",
                                                "Open Log Folder", "—", "Quit Ferrow"}));
}

}  // namespace
}  // namespace ferrow
