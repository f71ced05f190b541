#pragma once
// Whether the texts of a drawn widget show whole (the application's own
// check, CutTexts, which the real-window journeys ask of the running
// program): one-line labels tall enough for an underscore and a descender,
// a card faceplate's key facts never cut. Used by the gallery on every
// picture and by the widget tests.

#include <QWidget>

#include <string>
#include <vector>

#include "app/widgets/mainwindow/WidgetKit.hpp"
#include "app/widgets/shell/CutTexts.hpp"

namespace ferrow::gallery {

// The one-line labels below `root` (the class has no meta-object of its own).
inline std::vector<ElidedLabel*> oneLineLabels(QWidget& root) {
    std::vector<ElidedLabel*> labels;
    for (QWidget* w : root.findChildren<QWidget*>()) {
        if (auto* label = dynamic_cast<ElidedLabel*>(w)) labels.push_back(label);
    }
    return labels;
}

// One sentence for each shown one-line label below `root` that cuts its text.
inline std::vector<std::string> cutLabels(QWidget& root) { return CutTexts::cutLabels(root); }

// The same, and each card faceplate's cut key facts.
inline std::vector<std::string> cutTexts(QWidget& root) { return CutTexts::cutTexts(root); }

}  // namespace ferrow::gallery
