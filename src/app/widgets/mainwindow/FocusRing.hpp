#pragma once
// The ring round the control that has the keyboard, in every window of the
// application. The application draws its controls with its own styles
// (style sheets on most buttons), which draw no focus indicator of their
// own: without the ring a pilot working by keyboard cannot see where Tab
// went or what Space will press.
//
// One ring follows the application's focus: it lies over the focused
// control's parent (or the nearest ancestor with room for it), a little
// outside the control, takes no clicks, and goes when the control loses the
// keyboard, hides or goes away.

#include <QPointer>
#include <QWidget>

class QApplication;

namespace ferrow {

class FocusRing : public QWidget {
public:
    // From now on the ring follows the focus of `app` (once per application).
    static void follow(QApplication& app);
    // The ring shown now, and the control it rings; none without one.
    [[nodiscard]] static FocusRing* shown();
    [[nodiscard]] QWidget* target() const { return target_; }
    // The controls that get a ring: those the pilot operates (buttons,
    // fields, lists, sliders, tabs), not the containers that hold them.
    [[nodiscard]] static bool rings(const QWidget* control);

    // The ring's distance outside the control and its width, in pixels.
    static constexpr int gap = 2;
    static constexpr int thickness = 2;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    class Follower;
    explicit FocusRing(QWidget* parent);
    // Lays the ring round `target_` again.
    void place();

    QPointer<QWidget> target_;
};

}  // namespace ferrow
