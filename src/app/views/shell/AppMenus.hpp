#pragma once
// What the menus hold, as a Linux desktop places it: File (Open Folder as
// Card…, Snooze, Quit Ferrow), Edit (the standard text commands, then
// Preferences…), Help (the help topics, the log and its folder, then About
// and the version). The tray icon's menu holds the same commands less Edit,
// led by "Show Ferrow", without shortcuts. The widgets only build these rows.

#include <string>
#include <vector>

namespace ferrow {

namespace AppMenus {

// What an item does; the widgets map each to its call.
enum class Command {
    none,  // a separator, or an item that only informs (the version)
    showWindow,
    openFolderCard,
    snooze,
    quit,
    undo,
    redo,
    cut,
    copy,
    paste,
    pasteAndMatchStyle,
    deleteSelection,
    selectAll,
    preferences,
    help,
    gettingStarted,
    datesAndClocks,
    showLog,
    openLogFolder,
    about,
};

struct Item {
    std::string title;  // empty: a separator
    Command command = Command::none;
    std::string keys;   // the shortcut in portable key text ("Ctrl+Q"); empty: none
    bool enabled = true;
    // The key belongs to the focused text field (its own binding does the
    // work); the item serves the menu.
    bool textFieldKey = false;
    bool operator==(const Item&) const = default;
    [[nodiscard]] bool separator() const { return title.empty(); }
};

struct Menu {
    std::string title;
    std::vector<Item> items;
    bool operator==(const Menu&) const = default;
};

// The window's menu bar for this version of the application.
[[nodiscard]] std::vector<Menu> menuBar(const std::string& version);

// The tray icon's menu: no shortcuts (the window's serve).
[[nodiscard]] std::vector<Item> trayMenu(const std::string& version);

}  // namespace AppMenus

}  // namespace ferrow
