#pragma once
// Whether the texts a window shows are drawn whole, asked of live widgets:
//
// - a one-line label (ElidedLabel) is drawn as it is laid out and again
//   three times as tall, where nothing of a line can fall outside; a label
//   that draws less ink at its own height cuts its text (an underscore, a
//   descender);
// - a card faceplate draws its brand, capacity, read speed and note whole,
//   shrunk to fit its tile, never cut.
//
// The gallery asks it of every picture, the real-window journeys of the
// running program at every picture they take.

#include <string>
#include <vector>

class QImage;
class QWidget;

namespace ferrow::CutTexts {

// The pixels of the picture that differ from its top-left corner's colour
// (the text's background) by more than a little.
[[nodiscard]] int inkPixels(const QImage& image);

// One sentence for each shown one-line label below `root` (`root` itself
// included) that cuts its text.
[[nodiscard]] std::vector<std::string> cutLabels(QWidget& root);

// One sentence for each key fact of a shown card faceplate below `root`
// that is cut or runs out of its box.
[[nodiscard]] std::vector<std::string> cutFaceplates(QWidget& root);

// Both, for `root`.
[[nodiscard]] std::vector<std::string> cutTexts(QWidget& root);

}  // namespace ferrow::CutTexts
