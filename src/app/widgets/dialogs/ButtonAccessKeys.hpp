#pragma once
// Gives the push buttons below a question or a sheet their access keys (see
// AccessKeys), in the order they were made, none of them a letter the menu
// bar of `window` answers to; and keeps them: a button whose text is set
// again gets its key back before it is drawn (the same letter while the
// text holds it), and a button added later gets one when `root` lays out
// its children again.

class QPushButton;
class QString;
class QWidget;

namespace ferrow::ButtonAccessKeys {

void give(QWidget* root, const QWidget* window);

// Sets a button's words again at once with the key it was given, where its
// letter is in the new words (a countdown, a title that follows a state):
// the key never lapses between two drawings.
void setText(QPushButton* button, const QString& text);

}  // namespace ferrow::ButtonAccessKeys
