#include "app/widgets/dialogs/ButtonAccessKeys.hpp"

#include <QAction>
#include <QEvent>
#include <QKeySequence>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <string>
#include <vector>

#include "app/views/dialogs/AccessKeys.hpp"
#include "app/widgets/mainwindow/CoveredKeys.hpp"

namespace ferrow::ButtonAccessKeys {

namespace {

constexpr const char* letterProperty = "ferrowAccessKey";

bool namesKey(const std::string& text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] != '&') return true;
        ++i;
    }
    return false;
}

// `text` with the key `button` had, where its letter is in the text, so
// that the pilot's key stays the same when the words change.
std::string keptKey(const QPushButton* button, std::string text) {
    if (namesKey(text)) return text;
    const QString kept = button->property(letterProperty).toString();
    if (kept.isEmpty()) return text;
    const char letter = static_cast<char>(kept.at(0).toLower().toLatin1());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            ++i;  // "&&", a literal "&"
            continue;
        }
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == letter) {
            text.insert(i, 1, '&');
            return text;
        }
    }
    return text;
}

bool underQuestion(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (w->property(CoveredKeys::property).toBool()) return true;
    return false;
}

// Keeps the keys of one root's buttons: a button whose text is set again
// (a countdown, a title that follows the state) gets its key back before it
// is drawn, and a button that comes later (a form built again) gets one when
// the root lays its children out again.
class ButtonKeyKeeper : public QObject {
public:
    ButtonKeyKeeper(QWidget* root, const QWidget* window) : QObject(root), root_(root), window_(window) {
        setObjectName("accessKeys");
        root->installEventFilter(this);
    }

    void setWindow(const QWidget* window) { window_ = window; }

    void keep() {
        if (!root_ || busy_ || covered()) return;
        busy_ = true;
        std::string reserved;
        if (window_) {
            for (const QMenuBar* bar : window_->findChildren<QMenuBar*>()) {
                for (const QAction* action : bar->actions()) {
                    const QString key = QKeySequence::mnemonic(action->text()).toString();
                    if (key.size() >= 5 && key.startsWith("Alt+")) reserved += key.at(4).toLower().toLatin1();
                }
            }
        }
        // Only the buttons shown take part: one hidden (or on its way out, a
        // form built again) holds no key, and gets it back when shown.
        QList<QPushButton*> buttons;
        for (QPushButton* b : root_->findChildren<QPushButton*>()) {
            if (!b->property(watchedProperty).toBool()) {
                b->setProperty(watchedProperty, true);
                b->installEventFilter(this);
            }
            if (b->isVisibleTo(root_)) {
                buttons.push_back(b);
            } else if (const std::string text = b->text().toStdString(); hasKey(text)) {
                b->setText(QString::fromStdString(withoutKey(text)));
            }
        }
        std::vector<std::string> texts;
        texts.reserve(static_cast<std::size_t>(buttons.size()));
        for (const QPushButton* b : buttons) texts.push_back(withKeptKey(b));
        const std::vector<std::string> keyed = AccessKeys::given(texts, reserved);
        for (qsizetype i = 0; i < buttons.size(); ++i) {
            const std::string& text = keyed[static_cast<std::size_t>(i)];
            const QString shown = QString::fromStdString(text);
            if (shown != buttons[i]->text()) buttons[i]->setText(shown);
            if (const char letter = keyLetter(text)) buttons[i]->setProperty(letterProperty, QString(QChar(letter)));
            // A text with no free letter is not tried again at each drawing.
            buttons[i]->setProperty(keylessProperty, keyLetter(text) ? QString() : shown);
        }
        busy_ = false;
    }

protected:
    // Under a question: the keys stay off until the sheet is drawn again
    // uncovered.
    bool covered() const { return underQuestion(root_); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            if (auto* button = qobject_cast<QPushButton*>(watched);
                button && !hasKey(button->text().toStdString()) &&
                button->property(keylessProperty).toString() != button->text())
                keep();
        } else if (watched == root_ && event->type() == QEvent::LayoutRequest) {
            keep();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static constexpr const char* watchedProperty = "ferrowAccessKeysWatched";
    static constexpr const char* keylessProperty = "ferrowAccessKeyless";

    // The letter after a single "&", or 0.
    static char keyLetter(const std::string& text) {
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            if (text[i] != '&') continue;
            if (text[i + 1] == '&') {
                ++i;
                continue;
            }
            return text[i + 1];
        }
        return 0;
    }
    static bool hasKey(const std::string& text) { return keyLetter(text) != 0; }
    static std::string withoutKey(const std::string& text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '&' && i + 1 < text.size() && text[i + 1] != '&') continue;
            if (text[i] == '&' && i + 1 < text.size()) out += text[i++];  // "&&" stays
            out += text[i];
        }
        return out;
    }

    static std::string withKeptKey(const QPushButton* button) { return keptKey(button, button->text().toStdString()); }

    QPointer<QWidget> root_;
    const QWidget* window_;
    bool busy_ = false;
};

}  // namespace

void setText(QPushButton* button, const QString& text) {
    const QString keyed = underQuestion(button) ? text : QString::fromStdString(keptKey(button, text.toStdString()));
    if (button->text() != keyed) button->setText(keyed);
}

void give(QWidget* root, const QWidget* window) {
    if (!root) return;
    auto* keeper = static_cast<ButtonKeyKeeper*>(root->findChild<QObject*>("accessKeys", Qt::FindDirectChildrenOnly));
    if (!keeper) keeper = new ButtonKeyKeeper(root, window);
    else keeper->setWindow(window);
    keeper->keep();
}

}  // namespace ferrow::ButtonAccessKeys
