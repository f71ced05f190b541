// The theme's colours and a strip of the colour wave over one cycle.

#include <QImage>
#include <QPainter>

#include "app/widgets/mainwindow/QtTheme.hpp"
#include "gallery/Gallery.hpp"

FERROW_GALLERY_PAGE(theme_colours) {
    using namespace ferrow;
    QImage image(360, 80, QImage::Format_ARGB32);
    image.fill(toQColor(Theme::system::windowBackground));
    QPainter p(&image);
    const ThemeColor brand[] = {Theme::sky, Theme::green, Theme::kodak, Theme::fuji};
    for (int i = 0; i < 4; ++i) p.fillRect(10 + i * 50, 10, 40, 30, toQColor(brand[i]));
    for (int x = 0; x < 340; ++x) {
        // The 340 columns share 18000 ms, about 53 ms each: x = 170 shows the wave 9000 ms after
        // g.now().
        const auto at = g.now() + std::chrono::milliseconds(static_cast<long>(x * 18000.0 / 340));
        p.fillRect(10 + x, 50, 1, 20, toQColor(Theme::wave(at)));
    }
    p.end();
    // The point (30, 25) lies inside the first swatch, which covers x 10 to 49 and y 10 to 39 and
    // is painted sky.
    g.shoot("mainwindow/theme", image, {.size = QSize(360, 80), .pixels = {{QPoint(30, 25), toQColor(Theme::sky)}}});
}
