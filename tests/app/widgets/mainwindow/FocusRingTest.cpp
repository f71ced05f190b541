// The ring round the control that has the keyboard: it follows the focus
// through a window's controls, whatever their style sheet draws, lies round
// the control (over its edge where the container leaves no room), takes no
// clicks, and goes when the focus leaves for what is not a control or the
// control hides.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "app/widgets/dialogs/SheetLook.hpp"
#include "app/widgets/mainwindow/FocusRing.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"

namespace ferrow {
namespace {

// Whether a pixel is the ring's colour (the theme's sky), within a little.
bool sky(QColor c) {
    const QColor want = toQColor(Theme::sky);
    return std::abs(c.red() - want.red()) < 40 && std::abs(c.green() - want.green()) < 40 &&
           std::abs(c.blue() - want.blue()) < 40;
}

TEST(FocusRing, TheRingFollowsTheKeyboardRoundEachControl) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(20, 20, 20, 20);
    // A field, a plain button and the sheets' prominent button (a style
    // sheet of its own), and a container that takes the keyboard itself.
    auto* field = new QLineEdit(&window);
    auto* plain = sheetButton("Not now", false, Theme::sky, &window);
    auto* prominent = sheetButton("Save", true, Theme::sky, &window);
    auto* box = new QWidget(&window);
    box->setFocusPolicy(Qt::StrongFocus);
    box->setFixedHeight(30);
    for (QWidget* w : {static_cast<QWidget*>(field), static_cast<QWidget*>(plain), static_cast<QWidget*>(prominent), box})
        column->addWidget(w);
    // One more control flush with its container's edge.
    auto* flush = new QWidget(&window);
    auto* flushRow = new QVBoxLayout(flush);
    flushRow->setContentsMargins(0, 0, 0, 0);
    auto* edge = sheetButton("Close", false, Theme::sky, flush);
    flushRow->addWidget(edge);
    column->addWidget(flush);
    window.resize(300, 260);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    for (QWidget* control : {static_cast<QWidget*>(field), static_cast<QWidget*>(plain), static_cast<QWidget*>(prominent)}) {
        control->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        FocusRing* ring = FocusRing::shown();
        ASSERT_NE(ring, nullptr) << control->metaObject()->className();
        EXPECT_EQ(ring->target(), control);
        const QRect around(control->mapTo(&window, QPoint(0, 0)), control->size());
        const QRect drawn(ring->mapTo(&window, QPoint(0, 0)), ring->size());
        const int out = FocusRing::gap + FocusRing::thickness;
        EXPECT_EQ(drawn, around.adjusted(-out, -out, out, out)) << "round the control, outside it";
        EXPECT_NE(QApplication::widgetAt(window.mapToGlobal(around.center())), ring) << "the ring takes no clicks";
        // Drawn: the ring's colour left of the control's middle, outside it.
        const QImage picture = window.grab().toImage();
        const QPoint outside(around.left() - FocusRing::gap - 1, around.center().y());
        EXPECT_TRUE(sky(picture.pixelColor(outside))) << control->metaObject()->className() << " ring at "
                                                       << outside.x() << "," << outside.y() << " is "
                                                       << picture.pixelColor(outside).name().toStdString();
    }

    // Flush with its container's edge: the ring lies on an ancestor with
    // room for it, whole.
    edge->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_NE(FocusRing::shown(), nullptr);
    const QRect edgeBox(edge->mapTo(&window, QPoint(0, 0)), edge->size());
    const QRect edgeRing(FocusRing::shown()->mapTo(&window, QPoint(0, 0)), FocusRing::shown()->size());
    EXPECT_TRUE(edgeRing.contains(edgeBox.adjusted(-FocusRing::gap, -FocusRing::gap, FocusRing::gap, FocusRing::gap)));

    // A container with the keyboard gets no ring; a control that hides
    // takes its ring with it.
    box->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(FocusRing::shown(), nullptr);
    prominent->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_NE(FocusRing::shown(), nullptr);
    prominent->hide();
    QApplication::processEvents();
    FocusRing* after = FocusRing::shown();
    EXPECT_TRUE(after == nullptr || after->target() != prominent) << "no ring round a hidden control";
}

}  // namespace
}  // namespace ferrow
