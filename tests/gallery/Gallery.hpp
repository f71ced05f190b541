#pragma once
// The gallery: a program that draws every view, sheet and state of the
// application to PNG files under offscreen Qt (Fusion style, DejaVu fonts,
// a frozen clock), for review by eye. Each picture also checks what can be
// checked without comparing whole images: its size and a few pixels.
//
// A page of pictures is a function registered with FERROW_GALLERY_PAGE; it
// lives beside the tests of its area (tests/app/widgets/<area>/gallery/*.cpp) and is
// found by the build on its own:
//
//   FERROW_GALLERY_PAGE(mainwindow_idle) {
//       MainView view(...);                         // built for g.now()
//       g.shoot("mainwindow/idle", view, {.size = QSize(680, 470)});
//   }

#include <QColor>
#include <QPoint>
#include <QSize>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;
class QImage;

namespace ferrow::gallery {

struct PixelCheck {
    QPoint at;
    QColor colour;
    int tolerance = 24;  // per channel, out of 255
};

// In points: a window drawn at a scale factor is checked at its scaled size
// and places.
struct Checks {
    std::optional<QSize> size{};  // the picture's exact size
    std::vector<PixelCheck> pixels{};
};

class Context {
public:
    explicit Context(std::string outputFolder);

    // The frozen "now" every page draws for: 2026-06-12 14:30:00 UTC.
    [[nodiscard]] static std::chrono::system_clock::time_point now();

    // Lays out and draws the widget (shown offscreen, events processed) and
    // writes "<output>/<name>.png"; the checks are run on the picture.
    void shoot(const std::string& name, QWidget& widget, const Checks& checks = {});
    // Writes an image drawn by the page itself.
    void shoot(const std::string& name, const QImage& image, const Checks& checks = {});

    // A failure the page found by itself.
    void fail(const std::string& what);

    [[nodiscard]] const std::vector<std::string>& failures() const { return failures_; }
    [[nodiscard]] const std::vector<std::string>& written() const { return written_; }

private:
    std::string output_;
    std::vector<std::string> failures_;
    std::vector<std::string> written_;
};

using Page = std::function<void(Context&)>;

// Registers a page under a name; pages run in name order.
bool registerPage(const char* name, Page page);

}  // namespace ferrow::gallery

#define FERROW_GALLERY_PAGE(name)                                                                   \
    static void ferrowGalleryPage_##name(::ferrow::gallery::Context& g);                            \
    [[maybe_unused]] static const bool ferrowGalleryRegistered_##name =                              \
        ::ferrow::gallery::registerPage(#name, &ferrowGalleryPage_##name);                           \
    static void ferrowGalleryPage_##name([[maybe_unused]] ::ferrow::gallery::Context& g)
