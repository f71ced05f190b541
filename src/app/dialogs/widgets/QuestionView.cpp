/*
 * Gives questions their shared keyboard handling: Return, Enter and Escape click the button set
 * for them, and a key that matches no button goes on to QWidget.
 */
#include "app/dialogs/widgets/QuestionView.hpp"

#include <QKeyEvent>

namespace ferrow {

QuestionView::QuestionView(std::shared_ptr<DialogRequest> request, QWidget* parent)
    : QWidget(parent), request_(std::move(request)), stack_(new QVBoxLayout(this)) {
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(8);
    stack_->setAlignment(Qt::AlignTop);
}

void QuestionView::tick(TimePoint, TimePoint) {}

bool QuestionView::pressKey(QKeyEvent* event) {
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    QPushButton* target = isReturn ? returnButton_ : event->key() == Qt::Key_Escape ? escapeButton_ : nullptr;
    // Keypad Enter carries KeypadModifier, so that flag is masked out; Shift+Return or Ctrl+Escape
    // stays unhandled.
    if (!target || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    // A disabled button still uses up its key: nothing is clicked and the event goes no further.
    if (target->isEnabled()) target->click();
    return true;
}

void QuestionView::keyPressEvent(QKeyEvent* event) {
    // Keys no child took: a one-line field passes Return on, a text editor keeps it.
    if (pressKey(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace ferrow
