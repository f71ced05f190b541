#pragma once
// Gives the push buttons below a question or a sheet their access keys (see
// AccessKeys), in the order they were made, none of them a letter the menu
// bar of `window` answers to.

class QWidget;

namespace ferrow::ButtonAccessKeys {

void give(QWidget* root, const QWidget* window);

}  // namespace ferrow::ButtonAccessKeys
