// The main window as the window controller sizes it, with the menu bar,
// with the log tray closed and open.

#include <QMainWindow>

#include "app/widgets/mainwindow/MainWindow.hpp"
#include "app/owner/AppModel.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/WindowModel.hpp"
#include "app/base/VirtualQueue.hpp"
#include "app/widgets/shell/AppMenu.hpp"
#include "app/widgets/shell/WindowController.hpp"
#include "gallery/Gallery.hpp"

namespace ferrow {

// Shoots one window twice, tray closed and then open, so both pictures and both size checks come
// from the same window.
FERROW_GALLERY_PAGE(shell_window_sizes) {
    test::VirtualQueue queue;
    AppModel model(queue, true);
    model.log().add("[14:30:00] Tools — rsync: /usr/bin/rsync  exiftool: /usr/bin/exiftool  ffprobe: /usr/bin/ffprobe", "info");
    MainWindow window(model, [] { return gallery::Context::now(); });
    window.setMenuBar(buildAppMenu(model, {}, &window));
    WindowController windows(model, {});
    windows.setMainWindow(&window);
    // The model reaches the window through this control, so switching the tray below resizes it.
    // The control is taken away at the end because the controller, declared after the model, is
    // destroyed before it.
    model.window().useControl(&windows);
    window.refresh();
    g.shoot("shell/main-window", window);
    const QSize closed = window.size();
    model.window().setLogTray(true);
    g.shoot("shell/main-window-tray", window);
    if (closed.width() != 845) g.fail("the main window is " + std::to_string(closed.width()) + " wide, not 845");
    // Only the difference counts: 660 high closed and 910 open passes.
    if (window.height() - closed.height() != 250) g.fail("the open tray adds " + std::to_string(window.height() - closed.height()));
    model.window().useControl(nullptr);
}

}  // namespace ferrow
