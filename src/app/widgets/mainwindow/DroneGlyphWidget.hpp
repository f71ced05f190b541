#pragma once
// The picture of one device family: its mascot picture when one is found,
// else its line drawing painted in the tint. AnimalArt finds and caches the
// mascot pictures.

#include <QImage>
#include <QWidget>

#include <optional>

#include "app/views/mainwindow/DroneGlyph.hpp"
#include "app/models/Theme.hpp"

namespace ferrow {

namespace AnimalArt {
// The family's mascot picture (the application's "animals" folder, then
// FERROW_ANIMALS), loaded once and kept; none when no file loads. Safe on
// any thread.
[[nodiscard]] std::optional<QImage> image(DroneFamily family);
}  // namespace AnimalArt

// Paints a family's line drawing into a rectangle of a painter.
void paintDroneDrawing(class QPainter& painter, const QRectF& box, DroneFamily family, const ThemeColor& tint);

class DroneGlyphWidget : public QWidget {
public:
    DroneGlyphWidget(DroneFamily family, ThemeColor tint, QWidget* parent = nullptr);
    void setFamily(DroneFamily family);
    [[nodiscard]] DroneFamily family() const { return family_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    DroneFamily family_;
    ThemeColor tint_;
};

}  // namespace ferrow
