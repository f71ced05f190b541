// The Stabilize panel: a queue in every phase with 360 files waiting, and
// the empty panel.

#include "app/widgets/mainwindow/QtTheme.hpp"
#include "app/base/VirtualQueue.hpp"
#include "app/widgets/toolwindows/StabilizePanel.hpp"
#include "gallery/Gallery.hpp"
#include "app/models/StabilizeModel.hpp"

FERROW_GALLERY_PAGE(toolwindows_stabilize) {
    using namespace ferrow;
    test::VirtualQueue queue;
    AppModel model(queue, true);
    model.stabilize().seedDemo({"/demo/2026-11-17_09.40.00-a360.1.osv", "/demo/2026-11-17_09.52.10-a360.1.osv"});
    model.stabilize().showStatus("Stabilizing — 2 clip(s) in line");
    {
        StabilizePanel panel(model);
        panel.resize(640, 220);
        // The 360 block lies on a light sky tint.
        g.shoot("toolwindows/stabilize-panel", panel,
                {.size = QSize(640, 220), .pixels = {{QPoint(8, 88), QColor(208, 222, 238)}}});
    }
    AppModel empty(queue, true);
    empty.stabilize().showStatus("Idle");
    StabilizePanel panel(empty);
    panel.resize(640, 120);
    g.shoot("toolwindows/stabilize-empty", panel, {.size = QSize(640, 120)});
}
