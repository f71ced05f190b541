#pragma once
// The card faceplate drawn with QPainter: the outline of the card's kind in
// its tint (dashed for a card known only by its name), gold contacts, and the
// card's facts printed over it, all sized from the drawing width. The notes
// button, when given, sits beside the health dot.

#include <QWidget>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/views/toolwindows/CardFaceplate.hpp"
#include "cards/DroneFamily.hpp"

class QPainter;

namespace ferrow {

// Draws a drone of a family in a square; the main window's glyphs plug in
// here. Without one a neutral mark is drawn.
using DroneGlyphPainter = std::function<void(QPainter&, const QRectF& square, DroneFamily, const QColor& tint)>;

// One text as the faceplate drew it: the text it was to show, the text it
// shows (cut only where cutting is allowed), the box it was given and the
// width the drawn text takes.
struct FaceplateText {
    QString wanted;
    QString shown;
    QRectF box;
    double advance = 0;
};

// Paints the faceplate with its top-left corner at `origin`; returns where
// the notes element goes (an icon-sized square after the health dot). With
// `drawn`, every text drawn is added to it.
QRectF paintCardFaceplate(QPainter& painter, const CardFaceplate& plate, QPointF origin,
                          std::chrono::system_clock::time_point now, bool withLedger,
                          const DroneGlyphPainter& glyph = {}, std::vector<FaceplateText>* drawn = nullptr);

class CardFaceplateView : public QWidget {
    Q_OBJECT
public:
    CardFaceplateView(CardFaceplate plate, QWidget* ledger = nullptr, QWidget* parent = nullptr);

    void setPlate(const CardFaceplate& plate);
    const CardFaceplate& plate() const { return plate_; }
    void setNow(std::chrono::system_clock::time_point now);
    void setGlyphPainter(DroneGlyphPainter glyph) { glyph_ = std::move(glyph); }
    QWidget* ledger() const { return ledger_; }
    // The time lines as last drawn ("2 minutes ago", "3 sessions").
    const std::vector<std::string>& drawnTimes() const { return drawnTimes_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void placeLedger();

    CardFaceplate plate_;
    QWidget* ledger_;
    std::optional<std::chrono::system_clock::time_point> now_;
    DroneGlyphPainter glyph_;
    std::vector<std::string> drawnTimes_;
};

}  // namespace ferrow
