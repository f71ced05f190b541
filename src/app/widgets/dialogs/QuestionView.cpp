/*
 * Gives each question its column of rows and its Return and Escape handling, where bindsKey() and
 * pressKey() share one lookup and so agree on which keys are bound.
 */
#include "app/widgets/dialogs/QuestionView.hpp"

#include <QKeyEvent>

namespace ferrow {

QuestionView::QuestionView(std::shared_ptr<DialogRequest> request, QWidget* parent)
    : QWidget(parent), request_(std::move(request)), stack_(new QVBoxLayout(this)) {
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(8);
    stack_->setAlignment(Qt::AlignTop);
}

void QuestionView::tick(TimePoint, TimePoint) {}

namespace {

QPushButton* boundButton(const QKeyEvent* event, QPushButton* onReturn, QPushButton* onEscape) {
    // The keypad flag is masked out so that keypad Enter counts; Shift+Return or Ctrl+Escape
    // matches nothing.
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return nullptr;
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    return isReturn ? onReturn : event->key() == Qt::Key_Escape ? onEscape : nullptr;
}

}  // namespace

bool QuestionView::bindsKey(const QKeyEvent* event) const {
    return boundButton(event, returnButton_, escapeButton_) != nullptr;
}

bool QuestionView::pressKey(QKeyEvent* event) {
    QPushButton* target = boundButton(event, returnButton_, escapeButton_);
    if (!target) return false;
    // A disabled button is not clicked, yet the key still counts as handled and travels no
    // further.
    if (target->isEnabled()) target->click();
    return true;
}

void QuestionView::keyPressEvent(QKeyEvent* event) {
    // Keys no child took: a one-line field passes Return on, a text editor keeps it.
    if (pressKey(event)) {
        event->accept();
        return;
    }
    // The base class ignores the key, which lets it go on to the parent widget.
    QWidget::keyPressEvent(event);
}

}  // namespace ferrow
