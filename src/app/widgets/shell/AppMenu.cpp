/*
 * Turns the rows AppMenus supplies into live Qt menus, for the menu bar and for the tray icon.
 * buildAppMenu and buildTrayMenu both go through fill, which makes a QAction for each row that is
 * not a separator and connects it to the closure callFor picks for its command. Those closures
 * hold a reference to the AppModel, so the model must outlive the menus, while the AppMenuActions
 * are copied into them. applicationKeys reads a finished bar back and relies on the shortcut
 * contexts fill has set.
 */
#include "app/widgets/shell/AppMenu.hpp"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "app/views/shell/AppMenus.hpp"
#include "app/owner/AppModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/WindowModel.hpp"
#include "app/base/WindowControl.hpp"
#include "foundation/Version.hpp"

namespace ferrow {

namespace {

using AppMenus::Command;

// The Edit commands go to the focused text field.
template <typename Call>
void toFocused(Call call) {
    // With no focus, or with the focus on another kind of widget, the three casts give null and
    // the command does nothing.
    QWidget* focus = QApplication::focusWidget();
    if (auto* w = qobject_cast<QLineEdit*>(focus)) call(w);
    else if (auto* t = qobject_cast<QTextEdit*>(focus)) call(t);
    else if (auto* p = qobject_cast<QPlainTextEdit*>(focus)) call(p);
}

template <typename Call>
std::function<void()> onFocused(Call call) {
    // The focus is looked up when the action fires, not when the menu is built, so one closure
    // serves whichever field has it then.
    return [call] { toFocused(call); };
}

std::function<void()> helpOn(AppModel& model, std::optional<std::string> topic) {
    // The topic is captured by value because the closure outlives this call; control() is asked at
    // each trigger because it may be null.
    return [&model, topic] {
        if (model.window().control()) model.window().control()->openHelp(topic);
    };
}

// What each command calls.
std::function<void()> callFor(Command command, AppModel& model, const AppMenuActions& actions) {
    // The closures below take the whole of `actions` by value: the reference points at the
    // builder's own parameter, which is gone once the menu is returned.
    switch (command) {
        case Command::none: return {};
        case Command::showWindow:
            return [actions] {
                if (actions.showWindow) actions.showWindow();
            };
        case Command::openFolderCard:
            return [&model] {
                model.window().showWindow();
                model.sheets().show(FirstRunSheet::FolderCard{});
            };
        case Command::snooze:
            return [&model] {
                if (model.controller()) model.controller()->toggleSnooze();
            };
        case Command::quit:
            return [actions] {
                if (actions.quitByUser) actions.quitByUser();
            };
        // The generic lambda is compiled for all three field classes, so a method called this way
        // must exist in each of them.
        case Command::undo: return onFocused([](auto* w) { w->undo(); });
        case Command::redo: return onFocused([](auto* w) { w->redo(); });
        case Command::cut: return onFocused([](auto* w) { w->cut(); });
        case Command::copy: return onFocused([](auto* w) { w->copy(); });
        case Command::paste:
        case Command::pasteAndMatchStyle:
            // The text fields take plain text only, so both paste the same.
            return onFocused([](auto* w) { w->paste(); });
        case Command::deleteSelection:
            // The choice must be made at compile time: QLineEdit has no textCursor() and the two
            // editors have no del(), so a plain if would not compile.
            return onFocused([](auto* w) {
                if constexpr (std::is_same_v<decltype(w), QLineEdit*>) w->del();
                else w->textCursor().removeSelectedText();
            });
        case Command::selectAll: return onFocused([](auto* w) { w->selectAll(); });
        case Command::preferences:
            return [&model] {
                if (model.window().control()) model.window().control()->openSettings();
            };
        case Command::help: return helpOn(model, std::nullopt);
        case Command::gettingStarted: return helpOn(model, "how");
        case Command::datesAndClocks: return helpOn(model, "dates");
        case Command::showLog:
            return [&model] {
                model.window().setLogTray(true);
                model.window().showWindow();
            };
        case Command::openLogFolder:
            return [actions] {
                if (actions.openLogFolder) actions.openLogFolder();
            };
        case Command::about: return [&model] { model.sheets().openAbout(); };
    }
    return {};
}

// The title with an access key (Alt+letter on the bar, the letter in an
// open menu): its first letter that no earlier title of the same menu took.
// An "&" of the title itself stays a character.
QString withAccessKey(const std::string& title, QString& taken) {
    QString text = QString::fromStdString(title);
    // Doubling comes before the marker goes in, or the marker itself would be doubled and show as
    // a character.
    text.replace('&', "&&");
    // With nothing taken, "Cut" becomes "&Cut" and takes c; a following "Copy" finds c taken and
    // becomes "C&opy".
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i].toLower();
        if (!c.isLetter() || taken.contains(c)) continue;
        taken.append(c);
        text.insert(i, '&');
        break;
    }
    // A title whose letters are all taken comes back without an access key.
    return text;
}

void fill(QMenu* menu, const std::vector<AppMenus::Item>& items, AppModel& model, const AppMenuActions& actions,
          QObject* context) {
    // The letters start afresh for each menu, since access keys need to differ only within one
    // menu.
    QString taken;
    for (const AppMenus::Item& item : items) {
        if (item.separator()) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(withAccessKey(item.title, taken));
        action->setEnabled(item.enabled);
        if (!item.keys.empty()) {
            action->setShortcut(QKeySequence(QString::fromStdString(item.keys), QKeySequence::PortableText));
            // The text field's own binding handles the key; the item serves the menu.
            if (item.textFieldKey) action->setShortcutContext(Qt::WidgetShortcut);
        }
        // An empty call (Command::none) leaves the action unconnected. The context ends the
        // connection when it is destroyed.
        if (auto call = callFor(item.command, model, actions))
            QObject::connect(action, &QAction::triggered, context, std::move(call));
    }
}

}  // namespace

QMenuBar* buildAppMenu(AppModel& model, AppMenuActions actions, QWidget* parent) {
    auto* bar = new QMenuBar(parent);
    // The titles on the bar share this set, apart from the ones fill keeps for the items inside
    // each menu.
    QString taken;
    for (const AppMenus::Menu& m : AppMenus::menuBar(appVersion()))
        fill(bar->addMenu(withAccessKey(m.title, taken)), m.items, model, actions, bar);
    return bar;
}

// Looks one level deep: the items directly in the bar's menus, not those of a nested submenu. The
// actions still belong to those menus, so the list must not be used after the bar is gone.
QList<QAction*> applicationKeys(const QMenuBar* bar) {
    QList<QAction*> keys;
    for (QAction* top : bar->actions()) {
        const QMenu* menu = top->menu();
        if (!menu) continue;
        for (QAction* action : menu->actions())
            if (!action->shortcut().isEmpty() && action->shortcutContext() != Qt::WidgetShortcut) keys.push_back(action);
    }
    return keys;
}

QMenu* buildTrayMenu(AppModel& model, AppMenuActions actions) {
    // Made without a parent, so the caller must delete it; AppTray does so through a unique_ptr.
    auto* menu = new QMenu;
    fill(menu, AppMenus::trayMenu(appVersion()), model, actions, menu);
    return menu;
}

}  // namespace ferrow
