/*
 * Builds the window's menu bar and the tray icon's menu from one set of helpers, so the shared
 * commands behave alike in both. Each connection has the bar or the menu as its context and ends
 * with it. The handlers keep the model by reference, so it must outlive both menus, but they copy
 * AppMenuActions, whose functions must therefore be set before the build. The model's
 * windowControl and controller are looked up at click time and may be set later; a click does
 * nothing while they are empty.
 */
#include "app/shell/widgets/AppMenu.hpp"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "app/shell/AppModel.hpp"
#include "foundation/Version.hpp"

namespace ferrow {

namespace {

// The Edit commands go to the focused text field, as a first responder would.
template <typename Call>
void toFocused(Call call) {
    // With no focused widget this is null, every cast fails and the command does nothing.
    // QPlainTextEdit does not derive from QTextEdit, so it needs a branch of its own.
    QWidget* focus = QApplication::focusWidget();
    if (auto* w = qobject_cast<QLineEdit*>(focus)) call(w);
    else if (auto* t = qobject_cast<QTextEdit*>(focus)) call(t);
    else if (auto* p = qobject_cast<QPlainTextEdit*>(focus)) call(p);
}

}  // namespace

namespace {

// The topic is copied into the handler, which runs long after this call has returned. std::nullopt
// asks for help without naming a topic.
std::function<void()> helpOn(AppModel& model, std::optional<std::string> topic) {
    return [&model, topic] {
        if (model.windowControl) model.windowControl->openHelp(topic);
    };
}

void addAboutAndSettings(QMenu* menu, AppModel& model, QObject* context) {
    QObject::connect(menu->addAction("About Ferrow"), &QAction::triggered, context, [&model] { model.openAbout(); });
    menu->addAction(QString::fromStdString("Version " + appVersion()))->setEnabled(false);
    menu->addSeparator();
    QAction* settings = menu->addAction("Settings…");
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    QObject::connect(settings, &QAction::triggered, context, [&model] {
        if (model.windowControl) model.windowControl->openSettings();
    });
    QObject::connect(menu->addAction("Snooze"), &QAction::triggered, context, [&model] {
        if (model.controller) model.controller->toggleSnooze();
    });
}

// Hands the action back so that the tray menu can take its shortcut away.
QAction* addQuit(QMenu* menu, const AppMenuActions& actions, QObject* context) {
    QAction* quit = menu->addAction("Quit Ferrow");
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QObject::connect(quit, &QAction::triggered, context, [actions] {
        if (actions.quitByUser) actions.quitByUser();
    });
    return quit;
}

QAction* addFolderCard(QMenu* menu, AppModel& model, QObject* context) {
    QAction* folderCard = menu->addAction("Open Folder as Card…");
    folderCard->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    QObject::connect(folderCard, &QAction::triggered, context, [&model] {
        // The tray menu can call this while the window is hidden, so the window is shown before
        // the sheet is requested.
        model.showWindow();
        model.firstRunDialog = FirstRunSheet::FolderCard{};
    });
    return folderCard;
}

void addHelpItems(QMenu* menu, AppModel& model, const AppMenuActions& actions, QObject* context) {
    QAction* main = menu->addAction("Ferrow Help");
    main->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Slash));
    QObject::connect(main, &QAction::triggered, context, helpOn(model, std::nullopt));
    QObject::connect(menu->addAction("Getting Started"), &QAction::triggered, context, helpOn(model, "how"));
    QObject::connect(menu->addAction("Dates and Clocks"), &QAction::triggered, context, helpOn(model, "dates"));
    menu->addSeparator();
    QObject::connect(menu->addAction("Show Log"), &QAction::triggered, context, [&model] {
        model.setLogTray(true);
        model.showWindow();
    });
    QObject::connect(menu->addAction("Open Log Folder"), &QAction::triggered, context, [actions] {
        if (actions.openLogFolder) actions.openLogFolder();
    });
}

}  // namespace

QMenuBar* buildAppMenu(AppModel& model, AppMenuActions actions, QWidget* parent) {
    auto* bar = new QMenuBar(parent);

    QMenu* app = bar->addMenu("Ferrow");
    addAboutAndSettings(app, model, bar);
    app->addSeparator();
    addQuit(app, actions, bar);

    QMenu* file = bar->addMenu("File");
    addFolderCard(file, model, bar);

    QMenu* edit = bar->addMenu("Edit");
    // One row of the Edit menu: a null title makes a separator, and an empty key sequence leaves
    // the item without a shortcut, as for Delete.
    struct EditItem {
        const char* title;
        QKeySequence keys;
        std::function<void()> run;
    };
    // Wraps a generic call so that the focused field is looked up at each click and not when the
    // menu is built. The call is compiled for all three field types, so its body must be valid for
    // each of them.
    const auto on = [](auto call) { return [call] { toFocused(call); }; };
    const EditItem items[] = {
        {"Undo", QKeySequence(Qt::CTRL | Qt::Key_Z), on([](auto* w) { w->undo(); })},
        {"Redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), on([](auto* w) { w->redo(); })},
        {nullptr, {}, {}},
        {"Cut", QKeySequence(Qt::CTRL | Qt::Key_X), on([](auto* w) { w->cut(); })},
        {"Copy", QKeySequence(Qt::CTRL | Qt::Key_C), on([](auto* w) { w->copy(); })},
        {"Paste", QKeySequence(Qt::CTRL | Qt::Key_V), on([](auto* w) { w->paste(); })},
        {"Paste and Match Style", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::ALT | Qt::Key_V),
         on([](auto* w) { w->paste(); })},
        {"Delete", {}, on([](auto* w) {
             // QLineEdit has del() and the two editors do not, so the branch has to be chosen at
             // compile time. textCursor() returns a copy, but removing through it edits the
             // widget's own document.
             if constexpr (std::is_same_v<decltype(w), QLineEdit*>) w->del();
             else w->textCursor().removeSelectedText();
         })},
        {"Select All", QKeySequence(Qt::CTRL | Qt::Key_A), on([](auto* w) { w->selectAll(); })},
    };
    for (const EditItem& item : items) {
        if (!item.title) {
            edit->addSeparator();
            continue;
        }
        QAction* action = edit->addAction(item.title);
        if (!item.keys.isEmpty()) {
            action->setShortcut(item.keys);
            // The text field's own shortcut handles the key; the item serves the menu.
            action->setShortcutContext(Qt::WidgetShortcut);
        }
        // The connection stores its own copy of run, since the items array is gone once this
        // function returns.
        QObject::connect(action, &QAction::triggered, bar, item.run);
    }

    QMenu* helpMenu = bar->addMenu("Help");
    addHelpItems(helpMenu, model, actions, bar);
    return bar;
}

QMenu* buildTrayMenu(AppModel& model, AppMenuActions actions) {
    auto* menu = new QMenu;
    QObject::connect(menu->addAction("Show Ferrow"), &QAction::triggered, menu, [actions] {
        if (actions.showWindow) actions.showWindow();
    });
    // A tray menu has no keyboard shortcuts of its own: the window's serve.
    addFolderCard(menu, model, menu)->setShortcut({});
    menu->addSeparator();
    addAboutAndSettings(menu, model, menu);
    menu->addSeparator();
    addHelpItems(menu, model, actions, menu);
    menu->addSeparator();
    addQuit(menu, actions, menu)->setShortcut({});
    // Also reaches Settings… and Ferrow Help, whose helpers set a shortcut but do not return the
    // action.
    for (QAction* action : menu->actions()) action->setShortcut({});
    return menu;
}

}  // namespace ferrow
