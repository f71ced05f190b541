// The Help window on "How an offload works", and on a search.

#include "app/widgets/mainwindow/QtTheme.hpp"
#include "app/widgets/toolwindows/HelpWindow.hpp"
#include "gallery/Gallery.hpp"

FERROW_GALLERY_PAGE(toolwindows_help) {
    using namespace ferrow;
    HelpState state;
    HelpWindow window(state);
    window.openOn("how");
    // The highlighted row of the list is drawn in the sky colour.
    g.shoot("toolwindows/help-how", window,
            {.size = QSize(780, 540), .pixels = {{QPoint(200, 66), toQColor(Theme::sky)}}});

    state.query = "gyroflow";
    window.refresh();
    g.shoot("toolwindows/help-search-gyroflow", window, {.size = QSize(780, 540)});
}
