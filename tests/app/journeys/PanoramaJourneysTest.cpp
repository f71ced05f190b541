// A panorama as the pilot looks at it in the real window: its previews
// rendered (by a stand-in PanoVolo) for a set in the library, one clicked
// in the panorama panel and shown large in the main window's preview box,
// and its full-resolution render started there and followed to its saved
// file. Each step leaves a picture beside the gallery's.

#include <gtest/gtest.h>

#include <filesystem>

#include "Desktop.hpp"
#include "core/postprocess/PanoFixtures.hpp"
#include "foundation/JSONValue.hpp"
#include "support/MediaFixtures.hpp"
#include "support/Requirement.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::Journey;
using test::Pick;
using test::Shown;
using test::Snapshot;

#ifdef FERROW_APP_BINARY

const std::string kSet = "2026-12-14_103512-lake-pan";

// The first shown widget of the class that satisfies `wanted`.
const Shown* firstOf(const Snapshot& s, const std::string& cls, const std::function<bool(const Shown&)>& wanted) {
    for (const Shown& w : s.widgets)
        if (w.cls == cls && w.shown.w > 0 && wanted(w)) return &w;
    return nullptr;
}

bool inside(const test::Box& inner, const test::Box& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
}

TEST(JourneyPanorama, AClickedPreviewShowsLargeAndItsFullRenderIsFollowed) {
    Journey j("panorama-large");
    NEED_DISPLAY(j);
    const fs::path destination = j.home().folder("Footage");
    const fs::path exports = j.home().folder("Exports");
    const fs::path library = j.home().folder("Library");
    test::makeFakePanoVolo(j.home() / "bin");
    test::makeSet(library, kSet, 3);
    JSONObject prefs = test::folderDestinationPrefs(destination, false);
    prefs.set("panorama_render", JSONValue(true));
    prefs.set("panorama_keep_open", JSONValue(true));
    prefs.set("panorama_export_path", JSONValue(exports.string()));
    test::writePrefs(j, prefs);
    j.launch({});
    ASSERT_TRUE(test::pastLaunchSheet(j));

    // Settings ▸ Panoramas ▸ "Render previews…", the library folder typed
    // into the folder dialog.
    ASSERT_TRUE(j.menu("Edit", "Preferences…"));
    ASSERT_TRUE(j.await(Pick{"", "QTabWidget"}, 30));
    std::optional<Shown> render;
    for (int tab = 0; tab < 6 && !render; ++tab) {
        render = j.awaitMaybe(Pick{"", "QPushButton", "Render previews…"}, 2);
        if (!render) j.key("ctrl+Tab");
    }
    ASSERT_TRUE(render) << "the Panoramas tab offers \"Render previews…\"";
    ASSERT_TRUE(j.click(Pick{"", "QPushButton", "Render previews…"}));
    ASSERT_TRUE(j.await(Pick{"", "QFileDialog"}, 30));
    ASSERT_TRUE(test::eventually(
        [&] {
            const auto s = j.snapshot();
            const Shown* f = s ? s->byID(s->focus) : nullptr;
            return f && f->name == "fileNameEdit";
        },
        20));
    j.key("ctrl+a");
    j.type(library.string());
    j.key("Return");
    ASSERT_TRUE(j.awaitGone(Pick{"", "QFileDialog"}, 20));
    j.closeWindow("Ferrow Settings");

    // The panel opens on the new set; its previews arrive.
    std::string seen;
    const bool previews = test::eventually(
        [&] {
            const auto s = j.snapshot();
            if (!s) return false;
            int enabled = 0;
            for (const Shown& w : s->widgets)
                if (w.cls == "ferrow::PanoCellButton" && w.shown.w > 0 && w.enabled) ++enabled;
            seen = std::to_string(enabled) + " preview(s) ready";
            return enabled >= 1;
        },
        180);
    j.picture("1-panel");
    ASSERT_TRUE(previews) << seen << "\n" << j.output();

    // A click on a preview: it shows large in the preview box.
    const auto s = j.snapshot();
    ASSERT_TRUE(s);
    const Shown* cell = firstOf(*s, "ferrow::PanoCellButton", [](const Shown& w) { return w.enabled; });
    ASSERT_NE(cell, nullptr);
    ASSERT_TRUE(j.clickable(*cell));
    ASSERT_TRUE(j.click(Pick{cell->name, "ferrow::PanoCellButton"}));
    std::string large = "no large view";
    EXPECT_TRUE(test::eventually(
        [&] {
            const auto now = j.snapshot();
            const Shown* view = now ? firstOf(*now, "ferrow::PanoLargeView", [](const Shown&) { return true; }) : nullptr;
            const Shown* box = now ? now->first(Pick{"previewBox"}) : nullptr;
            if (!view || !box) return false;
            const test::Box previewBox = box->rect;
            large = "large view at " + view->rect.text() + ", preview box " + previewBox.text();
            // The picture itself, decoded: the thumbnail inside it is shown.
            const Shown* picture = firstOf(*now, "ferrow::PanoThumb", [&](const Shown& t) {
                return inside(t.rect, view->rect) && t.rect.w > 0;
            });
            return inside(view->rect, previewBox) && view->rect.w >= previewBox.w - 10 &&
                   view->rect.h >= previewBox.h - 10 && picture != nullptr;
        },
        60))
        << large;
    j.picture("2-shown-large");

    // The passes area offers the full render of the viewed projection; it
    // runs and its saved file is listed.
    ASSERT_TRUE(j.click(Pick{"", "QPushButton", "Render Full Resolution Projection"}));
    std::string status;
    EXPECT_TRUE(test::eventually(
        [&] {
            const auto now = j.snapshot();
            if (!now) return false;
            bool finished = false, listed = false;
            for (const Shown& w : now->widgets) {
                if (w.window != "Ferrow") continue;
                if (w.text == "Finished — saved:") finished = true;
                if (w.text.find(exports.string()) != std::string::npos) listed = true;
                if (w.text.starts_with("Rendering ")) status = w.text;
            }
            return finished && listed;
        },
        120))
        << "the render is followed to its saved file (" << status << ")\n"
        << j.output();
    j.picture("3-render-finished");
}

#endif

}  // namespace
}  // namespace ferrow
