#pragma once
// Whether the one-line labels of a drawn widget show their text whole: each
// label is drawn as it is laid out and again three times as tall, where
// nothing of a line can fall outside; a label that draws less ink at its
// own height cuts its text (an underscore, a descender). Used by the gallery
// on every picture and by the widget tests.

#include <QImage>
#include <QWidget>

#include <string>
#include <vector>

#include "app/mainwindow/widgets/WidgetKit.hpp"

namespace ferrow::gallery {

// The pixels of the picture that differ from its top-left corner's colour
// (the label's background) by more than a little.
inline int inkPixels(const QImage& image) {
    const QImage picture = image.convertToFormat(QImage::Format_ARGB32);
    if (picture.isNull()) return 0;
    const QRgb ground = picture.pixel(0, 0);
    int ink = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb c = picture.pixel(x, y);
            if (std::abs(qRed(c) - qRed(ground)) + std::abs(qGreen(c) - qGreen(ground)) +
                    std::abs(qBlue(c) - qBlue(ground)) > 24)
                ++ink;
        }
    }
    return ink;
}

// The one-line labels below `root` (the class has no meta-object of its own).
inline std::vector<ElidedLabel*> oneLineLabels(QWidget& root) {
    std::vector<ElidedLabel*> labels;
    for (QWidget* w : root.findChildren<QWidget*>()) {
        if (auto* label = dynamic_cast<ElidedLabel*>(w)) labels.push_back(label);
    }
    return labels;
}

// One sentence for each shown label below `root` that cuts its text.
inline std::vector<std::string> cutLabels(QWidget& root) {
    std::vector<std::string> cut;
    for (ElidedLabel* label : oneLineLabels(root)) {
        if (!label->isVisible() || label->text().isEmpty() || label->width() <= 0 || label->height() <= 0) continue;
        const QSize laidOut = label->size();
        const int drawn = inkPixels(label->grab().toImage());
        label->resize(laidOut.width(), laidOut.height() * 3);
        const int whole = inkPixels(label->grab().toImage());
        label->resize(laidOut);
        if (drawn < whole) {
            cut.push_back("\"" + label->text().toStdString() + "\" is cut: " + std::to_string(drawn) + " of " +
                          std::to_string(whole) + " pixels drawn in a label " + std::to_string(laidOut.height()) +
                          " high");
        }
    }
    return cut;
}

}  // namespace ferrow::gallery
