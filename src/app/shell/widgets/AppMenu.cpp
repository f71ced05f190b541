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
    QWidget* focus = QApplication::focusWidget();
    if (auto* w = qobject_cast<QLineEdit*>(focus)) call(w);
    else if (auto* t = qobject_cast<QTextEdit*>(focus)) call(t);
    else if (auto* p = qobject_cast<QPlainTextEdit*>(focus)) call(p);
}

}  // namespace

QMenuBar* buildAppMenu(AppModel& model, AppMenuActions actions, QWidget* parent) {
    auto* bar = new QMenuBar(parent);
    auto help = [&model](std::optional<std::string> topic) {
        return [&model, topic] {
            if (model.windowControl) model.windowControl->openHelp(topic);
        };
    };

    QMenu* app = bar->addMenu("Ferrow");
    QObject::connect(app->addAction("About Ferrow"), &QAction::triggered, bar, [&model] { model.openAbout(); });
    app->addAction(QString::fromStdString("Version " + appVersion()))->setEnabled(false);
    app->addSeparator();
    QAction* settings = app->addAction("Settings…");
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    QObject::connect(settings, &QAction::triggered, bar, [&model] {
        if (model.windowControl) model.windowControl->openSettings();
    });
    QObject::connect(app->addAction("Snooze"), &QAction::triggered, bar, [&model] {
        if (model.controller) model.controller->toggleSnooze();
    });
    app->addSeparator();
    QAction* quit = app->addAction("Quit Ferrow");
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QObject::connect(quit, &QAction::triggered, bar, [actions] {
        if (actions.quitByUser) actions.quitByUser();
    });

    QMenu* file = bar->addMenu("File");
    QAction* folderCard = file->addAction("Open Folder as Card…");
    folderCard->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    QObject::connect(folderCard, &QAction::triggered, bar, [&model] {
        model.showWindow();
        model.firstRunDialog = FirstRunSheet::FolderCard{};
    });

    QMenu* edit = bar->addMenu("Edit");
    struct EditItem {
        const char* title;
        QKeySequence keys;
        std::function<void()> run;
    };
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
        QObject::connect(action, &QAction::triggered, bar, item.run);
    }

    QMenu* helpMenu = bar->addMenu("Help");
    QAction* main = helpMenu->addAction("Ferrow Help");
    main->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Slash));
    QObject::connect(main, &QAction::triggered, bar, help(std::nullopt));
    QObject::connect(helpMenu->addAction("Getting Started"), &QAction::triggered, bar, help("how"));
    QObject::connect(helpMenu->addAction("Dates and Clocks"), &QAction::triggered, bar, help("dates"));
    helpMenu->addSeparator();
    QObject::connect(helpMenu->addAction("Show Log"), &QAction::triggered, bar, [&model] {
        model.setLogTray(true);
        model.showWindow();
    });
    QObject::connect(helpMenu->addAction("Open Log Folder"), &QAction::triggered, bar, [actions] {
        if (actions.openLogFolder) actions.openLogFolder();
    });
    return bar;
}

}  // namespace ferrow
