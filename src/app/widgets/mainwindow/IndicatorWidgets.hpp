/*
 * Declares three small painted widgets with the same pattern: apply hands over a state, the widget
 * keeps its own copy, and the paint event draws from that copy.
 */
#pragma once
// The lane dots, the panorama dots and the clock badge, painted from their
// view states.

#include <QWidget>

#include "app/views/mainwindow/Indicators.hpp"

namespace ferrow {

class LaneDotsWidget : public QWidget {
public:
    explicit LaneDotsWidget(QWidget* parent = nullptr);
    void apply(const Indicators::LaneDots& state);
    QSize sizeHint() const override;
    // Refers to the widget's own copy, so what it shows changes with the next apply.
    [[nodiscard]] const Indicators::LaneDots& state() const { return state_; }

protected:
    void paintEvent(QPaintEvent*) override;
    // Overridden to give each dot its own help text, which a widget's single tooltip can't do.
    bool event(QEvent* event) override;

private:
    Indicators::LaneDots state_;
};

class PanoDotsWidget : public QWidget {
public:
    explicit PanoDotsWidget(QWidget* parent = nullptr);
    void apply(const Indicators::PanoDots& state);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool event(QEvent* event) override;

private:
    Indicators::PanoDots state_;
};

class ClockBadgeWidget : public QWidget {
public:
    explicit ClockBadgeWidget(QWidget* parent = nullptr);
    void apply(const Indicators::ClockBadge& state);
    // The paint event uses fixed coordinates laid out for this 20 by 20 square; change both
    // together.
    QSize sizeHint() const override { return {20, 20}; }
    [[nodiscard]] const Indicators::ClockBadge& state() const { return state_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Indicators::ClockBadge state_;
};

}  // namespace ferrow
