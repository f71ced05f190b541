#pragma once
// Small pieces the main window's widgets share: a one-line label that cuts
// its text, a painted progress line, a rounded panel background and label
// helpers. Colours come from the theme, fonts from AppStyle.

#include <QLabel>
#include <QWidget>

#include <chrono>

#include "app/models/Theme.hpp"

namespace ferrow {

// Sets a label's text colour.
void setTextColor(QWidget* widget, const ThemeColor& color);
// A label in a font and colour.
QLabel* makeLabel(const QString& text, const QFont& font, const ThemeColor& color, QWidget* parent = nullptr);

// One line of text, cut at the end (or in the middle) when too long.
class ElidedLabel : public QWidget {
public:
    explicit ElidedLabel(Qt::TextElideMode mode = Qt::ElideRight, QWidget* parent = nullptr);
    void setText(const QString& text);
    void setColor(const ThemeColor& color);
    [[nodiscard]] QString text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Qt::TextElideMode mode_;
    QString text_;
    ThemeColor color_ = Theme::system::primaryText;
};

// A linear progress line tinted in one colour: a value from 0 to 1, or a
// moving stripe while the amount is unknown.
class ProgressLine : public QWidget {
public:
    explicit ProgressLine(QWidget* parent = nullptr);
    void set(double fraction, bool indeterminate, const ThemeColor& tint,
             std::chrono::system_clock::time_point now);
    [[nodiscard]] double fraction() const { return fraction_; }
    [[nodiscard]] bool indeterminate() const { return indeterminate_; }
    QSize sizeHint() const override { return {200, 6}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double fraction_ = 0;
    bool indeterminate_ = false;
    double phase_ = 0;
    ThemeColor tint_ = Theme::sky;
};

// A rounded box filled with the control background and outlined in gray
// at 30 %: the preview box, the status panel and the inventory.
class RoundedPanel : public QWidget {
public:
    explicit RoundedPanel(QWidget* parent = nullptr, double radius = 10);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double radius_;
};

}  // namespace ferrow
