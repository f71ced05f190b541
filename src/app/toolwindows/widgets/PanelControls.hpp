#pragma once
// The small pieces the tray panels share: their compact buttons and their
// coloured labels.

#include <QPushButton>
#include <QString>

#include <string>

#include "app/mainwindow/Theme.hpp"
#include "app/mainwindow/widgets/AppStyle.hpp"
#include "app/mainwindow/widgets/QtTheme.hpp"

namespace ferrow::panel {

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

// The widget's text drawn in a theme colour.
inline void setTextColour(QWidget* w, const ThemeColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, toQColor(c));
    w->setPalette(p);
}

// A small push button, as wide as its title.
inline QPushButton* smallButton(const QString& text, QWidget* parent, int height = 22) {
    auto* b = new QPushButton(text, parent);
    b->setFont(appFont(11));
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    b->setFixedHeight(height);
    return b;
}

}  // namespace ferrow::panel
