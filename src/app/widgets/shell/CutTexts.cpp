/*
 * Checks live widgets for text that is not drawn whole and describes each case in a sentence.
 * Labels are rendered at two heights and their ink is compared; faceplates are painted again into
 * a scratch image while the painting code records which texts it wanted and which it showed.
 * cutTexts joins both results, labels first. The widgets are grabbed and briefly resized, so this
 * must run on the GUI thread.
 */
#include "app/widgets/shell/CutTexts.hpp"

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>

#include "app/widgets/mainwindow/WidgetKit.hpp"
#include "app/widgets/toolwindows/CardFaceplateView.hpp"

namespace ferrow::CutTexts {

namespace {

// `root` and the widgets below it of the class (ElidedLabel has no
// meta-object of its own, so findChildren cannot name it).
template <typename T>
std::vector<T*> below(QWidget& root) {
    std::vector<T*> found;
    // findChildren leaves out the widget it is called on, so `root` is tested separately.
    if (auto* self = dynamic_cast<T*>(&root)) found.push_back(self);
    for (QWidget* w : root.findChildren<QWidget*>()) {
        if (auto* hit = dynamic_cast<T*>(w)) found.push_back(hit);
    }
    return found;
}

}  // namespace

int inkPixels(const QImage& image) {
    const QImage picture = image.convertToFormat(QImage::Format_ARGB32);
    if (picture.isNull()) return 0;
    // The count means ink only while this corner pixel is background.
    const QRgb ground = picture.pixel(0, 0);
    int ink = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb c = picture.pixel(x, y);
            // The three channel differences are added and alpha is ignored: 8 off in each channel
            // gives 24 and is not ink, 9 off in each gives 27 and is.
            if (std::abs(qRed(c) - qRed(ground)) + std::abs(qGreen(c) - qGreen(ground)) +
                    std::abs(qBlue(c) - qBlue(ground)) > 24)
                ++ink;
        }
    }
    return ink;
}

std::vector<std::string> cutLabels(QWidget& root) {
    std::vector<std::string> cut;
    for (ElidedLabel* label : below<ElidedLabel>(root)) {
        if (!label->isVisible() || label->text().isEmpty() || label->width() <= 0 || label->height() <= 0) continue;
        const QSize laidOut = label->size();
        const int drawn = inkPixels(label->grab().toImage());
        // Only the height changes, so a difference in ink comes from the height and not from a new
        // width.
        label->resize(laidOut.width(), laidOut.height() * 3);
        const int whole = inkPixels(label->grab().toImage());
        // The old size is put back before the counts are compared, so the window keeps its layout
        // whatever the result.
        label->resize(laidOut);
        // A label 14 high that draws 180 pixels, but 195 at 42 high, is reported as "180 of 195
        // pixels drawn"; equal counts pass.
        if (drawn < whole) {
            cut.push_back("\"" + label->text().toStdString() + "\" is cut: " + std::to_string(drawn) + " of " +
                          std::to_string(whole) + " pixels drawn in a label " + std::to_string(laidOut.height()) +
                          " high");
        }
    }
    return cut;
}

std::vector<std::string> cutFaceplates(QWidget& root) {
    std::vector<std::string> cut;
    for (CardFaceplateView* view : below<CardFaceplateView>(root)) {
        if (!view->isVisible() || view->width() <= 0 || view->height() <= 0) continue;
        const CardFaceplate& plate = view->plate();
        // Being a set, it holds a text shared by two facts once. A folder is not expected to show
        // a capacity, and the read speed and note count only where the plate has them.
        std::set<QString> keyFacts = {QString::fromStdString(plate.brand())};
        if (plate.effectiveKind() != "folder") keyFacts.insert(QString::fromStdString(plate.capacityText()));
        if (const auto speed = plate.readSpeedText()) keyFacts.insert(QString::fromStdString(*speed));
        // The note wraps and shrinks; left out where even its smallest size
        // has no room, never cut.
        const std::optional<std::string> note = plate.detailBlock().note;
        if (note) keyFacts.insert(QString::fromStdString(*note));
        // The pixels are never looked at; the image gives the painter a surface of the view's
        // size, and the findings come from `drawn`.
        QImage image(view->size(), QImage::Format_ARGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        std::vector<FaceplateText> drawn;
        paintCardFaceplate(painter, plate, {0, 0}, std::chrono::system_clock::now(), view->ledger() != nullptr, {},
                           &drawn);
        painter.end();
        const std::string card = plate.card.label;
        for (const FaceplateText& t : drawn) {
            if (!keyFacts.count(t.wanted)) continue;
            // A shortened text is reported first; one shown in full must still fit its box with
            // half a pixel to spare for rounding, so a box 80 wide accepts 80.5 but not 81.
            if (t.shown != t.wanted)
                cut.push_back(card + ": \"" + t.wanted.toStdString() + "\" is shown as \"" + t.shown.toStdString() +
                              "\"");
            else if (t.advance > t.box.width() + 0.5)
                cut.push_back(card + ": \"" + t.wanted.toStdString() + "\" needs " + std::to_string(int(t.advance)) +
                              " px in a box " + std::to_string(int(t.box.width())) + " wide");
        }
        // The loop above sees only what was painted; this one finds the facts the painter left out
        // altogether. The note is exempt because it may be left out.
        for (const QString& fact : keyFacts) {
            if (note && fact == QString::fromStdString(*note)) continue;
            if (std::none_of(drawn.begin(), drawn.end(), [&](const FaceplateText& t) { return t.wanted == fact; }))
                cut.push_back(card + ": \"" + fact.toStdString() + "\" is not drawn");
        }
    }
    return cut;
}

std::vector<std::string> cutTexts(QWidget& root) {
    std::vector<std::string> all = cutLabels(root);
    for (std::string& s : cutFaceplates(root)) all.push_back(std::move(s));
    return all;
}

}  // namespace ferrow::CutTexts
