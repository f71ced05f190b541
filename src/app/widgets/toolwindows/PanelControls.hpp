#pragma once
// The small pieces the tray panels share: their compact buttons and their
// coloured labels.

#include <QPushButton>
#include <QString>

#include <string>

#include "app/models/Theme.hpp"
#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"

namespace ferrow::panel {

// The status dot at the start of a queue row.
inline constexpr int dotSize = 7;

// A small push button, as wide as its title.
inline QPushButton* smallButton(const QString& text, QWidget* parent, int height = 22) {
    auto* b = new QPushButton(text, parent);
    b->setFont(appFont(11));
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    b->setFixedHeight(height);
    return b;
}

}  // namespace ferrow::panel
