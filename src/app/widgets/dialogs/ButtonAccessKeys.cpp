#include "app/widgets/dialogs/ButtonAccessKeys.hpp"

#include <QAction>
#include <QKeySequence>
#include <QMenuBar>
#include <QPushButton>
#include <QWidget>

#include <string>
#include <vector>

#include "app/views/dialogs/AccessKeys.hpp"

namespace ferrow::ButtonAccessKeys {

void give(QWidget* root, const QWidget* window) {
    if (!root) return;
    std::string reserved;
    if (window) {
        for (const QMenuBar* bar : window->findChildren<QMenuBar*>()) {
            for (const QAction* action : bar->actions()) {
                const QString key = QKeySequence::mnemonic(action->text()).toString();
                if (key.size() >= 5 && key.startsWith("Alt+")) reserved += key.at(4).toLower().toLatin1();
            }
        }
    }
    const QList<QPushButton*> buttons = root->findChildren<QPushButton*>();
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(buttons.size()));
    for (const QPushButton* b : buttons) texts.push_back(b->text().toStdString());
    const std::vector<std::string> keyed = AccessKeys::given(texts, reserved);
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        const QString text = QString::fromStdString(keyed[static_cast<std::size_t>(i)]);
        if (text != buttons[i]->text()) buttons[i]->setText(text);
    }
}

}  // namespace ferrow::ButtonAccessKeys
