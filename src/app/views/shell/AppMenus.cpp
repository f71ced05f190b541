/*
 * Builds the contents of the menu bar and the tray menu as plain lists of items, each tied to a
 * Command that its user carries out. The small builders fix the flags for each kind of item, and
 * both menus share the help entries so their wording and order stay the same. Every call returns
 * fresh lists, with the version text passed in.
 */
#include "app/views/shell/AppMenus.hpp"

namespace ferrow::AppMenus {

namespace {

// One default Item, copied in wherever a group ends.
const Item menuSeparator{};

Item appMenuItem(const std::string& title, Command command, const char* keys = "") { return {title, command, keys, true, false}; }

// The only item with text but no command; its first flag is false where the other builders pass
// true.
Item menuVersionItem(const std::string& version) { return {"Version " + version, Command::none, "", false, false}; }

// Differs from appMenuItem in the last flag, which marks the editing commands; Preferences shares
// their menu but is built without it.
Item menuTextItem(const char* title, Command command, const char* keys) { return {title, command, keys, true, true}; }

// `shortcuts` affects only F1: the menu bar passes true and the tray false, so the tray's copy
// carries no key.
std::vector<Item> menuHelpItems(bool shortcuts) {
    return {appMenuItem("Ferrow Help", Command::help, shortcuts ? "F1" : ""),
            appMenuItem("Getting Started", Command::gettingStarted),
            appMenuItem("Dates and Clocks", Command::datesAndClocks),
            menuSeparator,
            appMenuItem("Show Log", Command::showLog),
            appMenuItem("Open Log Folder", Command::openLogFolder)};
}

}  // namespace

std::vector<Menu> menuBar(const std::string& version) {
    Menu file{"File",
              {appMenuItem("Open Folder as Card…", Command::openFolderCard, "Ctrl+O"),
               appMenuItem("Snooze", Command::snooze),
               menuSeparator,
               appMenuItem("Quit Ferrow", Command::quit, "Ctrl+Q")}};
    Menu edit{"Edit",
              {menuTextItem("Undo", Command::undo, "Ctrl+Z"),
               menuTextItem("Redo", Command::redo, "Ctrl+Shift+Z"),
               menuSeparator,
               menuTextItem("Cut", Command::cut, "Ctrl+X"),
               menuTextItem("Copy", Command::copy, "Ctrl+C"),
               menuTextItem("Paste", Command::paste, "Ctrl+V"),
               menuTextItem("Paste and Match Style", Command::pasteAndMatchStyle, "Ctrl+Shift+V"),
               menuTextItem("Delete", Command::deleteSelection, "Del"),
               menuTextItem("Select All", Command::selectAll, "Ctrl+A"),
               menuSeparator,
               appMenuItem("Preferences…", Command::preferences, "Ctrl+,")}};
    Menu help{"Help", menuHelpItems(true)};
    // Added here, not in menuHelpItems, because the tray places About and the version near its
    // top.
    help.items.push_back(menuSeparator);
    help.items.push_back(appMenuItem("About Ferrow", Command::about));
    help.items.push_back(menuVersionItem(version));
    return {file, edit, help};
}

// No item here is given keys, even where the menu bar has them for the same command, such as
// Ctrl+Q for Quit.
std::vector<Item> trayMenu(const std::string& version) {
    std::vector<Item> items{appMenuItem("Show Ferrow", Command::showWindow),
                            appMenuItem("Open Folder as Card…", Command::openFolderCard),
                            menuSeparator,
                            appMenuItem("About Ferrow", Command::about),
                            menuVersionItem(version),
                            menuSeparator,
                            appMenuItem("Preferences…", Command::preferences),
                            appMenuItem("Snooze", Command::snooze),
                            menuSeparator};
    // The help entries sit directly in the tray list, not in a submenu, so separators are needed
    // on both sides.
    for (const Item& item : menuHelpItems(false)) items.push_back(item);
    items.push_back(menuSeparator);
    items.push_back(appMenuItem("Quit Ferrow", Command::quit));
    return items;
}

}  // namespace ferrow::AppMenus
