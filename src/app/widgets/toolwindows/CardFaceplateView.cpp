/*
 * Draws a card's label with its outline, contacts and printed facts, and hosts that drawing in a
 * widget. paintCardFaceplate() lays the texts out from top to bottom: the text helpers take a y,
 * and most hand back where the next line may start. A portrait card gets one column with the
 * health dot pinned near the bottom edge; other cards get two half-width columns with the name and
 * a dot row beneath. The widget runs the same painting on a scratch image to learn where the notes
 * element belongs, and again in paintEvent() for the screen. A new plate has to come through
 * setPlate(), which resizes the widget and moves the notes element along with the drawing.
 */
#include "app/widgets/toolwindows/CardFaceplateView.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"

namespace ferrow {

namespace {

QColor white(double opacity = 1) { return toQColor(Theme::system::white.withOpacity(opacity)); }

// The faceplate is a drawing of a card's label at a fixed size: its text
// keeps its proportion to the drawing, not to the desktop's font (a size of
// the theme's scale, as points at 96 dots per inch).
QFont faceFont(double size, QFont::Weight weight, bool mono = false) {
    QFont font = mono ? monoFont(size) : appFont(size);
    // A size of 16 becomes 12 points. The lower bound of 1 keeps the point size positive, which Qt
    // requires.
    font.setPointSizeF(std::max(1.0, size * 72.0 / 96.0));
    font.setWeight(weight);
    return font;
}

// How a line too long for its box is fitted: cut at the end or in the
// middle (after shrinking down to its smallest scale), or shrunk as far as it
// takes and never cut (the key facts: a cut capacity or brand misleads).
enum class Fit { cutEnd, cutMiddle, shrinkOnly };

// The font shrunk step by step until the text fits `width` (measured on the
// device drawn on), not below `minScale` of its size nor below 1 pt.
QFont shrunk(const QPainter& p, const QString& text, QFont font, double width, double minScale) {
    const double full = font.pointSizeF();
    // At 12 pt with a minScale of 0.6 the text may go down to 7.2 pt; a minScale of 0 leaves the 1
    // pt bound as the sole stop.
    const double floor = std::max(1.0, full * minScale);
    QFontMetricsF metrics(font, p.device());
    if (metrics.horizontalAdvance(text) <= width) return font;
    // The first guess is proportional: a text 150 wide in a box of 100 goes from 12 pt to 8 pt.
    // Advances do not scale exactly with the size, so the loop measures again and takes off 5% at
    // a time. It ends because the size reaches the floor at the latest, even if the text is still
    // too wide there.
    double size = std::max(floor, full * width / metrics.horizontalAdvance(text));
    for (;;) {
        font.setPointSizeF(size);
        metrics = QFontMetricsF(font, p.device());
        if (metrics.horizontalAdvance(text) <= width || size <= floor) return font;
        size = std::max(floor, size * 0.95);
    }
}

// One line of text in a box `width` wide, fitted as `fit` says; returns the
// height used.
double line(QPainter& p, const QString& text, QFont font, const QColor& colour, QPointF at, double width,
            Qt::Alignment align, double minScale = 1, Fit fit = Fit::cutEnd, std::vector<FaceplateText>* drawn = nullptr) {
    // With shrinkOnly the caller's minScale has no effect, as 0 is passed instead; for the two
    // cutting fits it says how far to shrink before eliding begins.
    font = shrunk(p, text, font, width, fit == Fit::shrinkOnly ? 0 : minScale);
    const QFontMetricsF metrics(font, p.device());
    const QString shown = fit == Fit::shrinkOnly ? text
                                                 : metrics.elidedText(text, fit == Fit::cutMiddle ? Qt::ElideMiddle
                                                                                                  : Qt::ElideRight,
                                                                      width);
    p.setFont(font);
    p.setPen(colour);
    const QRectF box(at.x(), at.y(), width, metrics.height());
    p.drawText(box, align | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    if (drawn) drawn->push_back({text, shown, box, metrics.horizontalAdvance(shown)});
    // This is the height of the shrunken font, so the next line moves up when this one had to
    // shrink.
    return metrics.height();
}

// A text of several lines wrapped at word boundaries in a box `width` wide,
// shrunk until it fits above `limit`; nothing is cut. Returns the height
// used, or 0 when even the smallest size does not fit (then it is left out).
double wrapped(QPainter& p, const QString& text, QFont font, const QColor& colour, QPointF at, double width,
               double limit, std::vector<FaceplateText>* drawn) {
    // A start already below the limit gives a room of height 0, in which no text fits, so the
    // result is 0.
    const QRectF room(at.x(), at.y(), width, std::max(0.0, limit - at.y()));
    // Sizes are tried downwards, from 10 pt for instance 10, 9.2, 8.46 and so on, and the first
    // that fits is drawn.
    for (double size = font.pointSizeF(); size >= 1; size *= 0.92) {
        font.setPointSizeF(size);
        const QFontMetricsF metrics(font, p.device());
        // The layout box is practically endless in height, so the result tells how tall the
        // wrapped text really is at this size.
        const QRectF needed = metrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, text);
        // The width test catches a single word wider than the box, which word wrapping cannot
        // break; half a unit is allowed for rounding.
        if (needed.width() > width + 0.5 || needed.height() > room.height()) continue;
        p.setFont(font);
        p.setPen(colour);
        const QRectF box(at.x(), at.y(), width, needed.height());
        p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
        if (drawn) drawn->push_back({text, text, box, needed.width()});
        return needed.height();
    }
    return 0;
}

// Replays the commands in order into a Qt path. Coordinates are taken as they are, so the caller
// has to ask for the outline at its final place in the drawing.
QPainterPath toPath(const std::vector<PathCommand>& commands) {
    QPainterPath path;
    for (const PathCommand& c : commands) {
        switch (c.op) {
            case PathCommand::Op::move: path.moveTo(c.to.x, c.to.y); break;
            case PathCommand::Op::line: path.lineTo(c.to.x, c.to.y); break;
            case PathCommand::Op::quad: path.quadTo(c.control.x, c.control.y, c.to.x, c.to.y); break;
            case PathCommand::Op::roundedRect:
                path.addRoundedRect(QRectF(c.rect.x, c.rect.y, c.rect.width, c.rect.height), c.radius, c.radius);
                break;
            case PathCommand::Op::close: path.closeSubpath(); break;
        }
    }
    return path;
}

void neutralGlyph(QPainter& p, const QRectF& square, DroneFamily, const QColor& tint) {
    // A plain quadcopter mark: four rotors on two crossed arms.
    const QPointF c = square.center();
    // In a square 100 wide the rotor centres lie 30 out along each axis and the radius is 16, so
    // with half of the 5 wide pen the mark reaches 48.5 from the centre and stays inside the
    // square.
    const double r = square.width() * 0.16;
    const double arm = square.width() * 0.3;
    p.setPen(QPen(tint, std::max(1.0, square.width() * 0.05)));
    p.drawLine(c + QPointF(-arm, -arm), c + QPointF(arm, arm));
    p.drawLine(c + QPointF(-arm, arm), c + QPointF(arm, -arm));
    // The rotors are rings: without this the brush left over from the contacts would fill them.
    p.setBrush(Qt::NoBrush);
    for (QPointF d : {QPointF(-arm, -arm), QPointF(arm, -arm), QPointF(-arm, arm), QPointF(arm, arm)})
        p.drawEllipse(c + d, r, r);
    p.setBrush(tint);
    p.drawEllipse(c, r * 0.8, r * 0.8);
}

}  // namespace

QRectF paintCardFaceplate(QPainter& p, const CardFaceplate& f, QPointF origin,
                          std::chrono::system_clock::time_point now, bool withLedger, const DroneGlyphPainter& glyph,
                          std::vector<FaceplateText>* drawn) {
    // Paired with the restore() at the end, so the pens, brushes, fonts and hints set here do not
    // leak into what the caller draws next.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double W = f.width, cw = f.cardWidth(), ch = f.cardHeight();
    // The card is centred in the frame, which may be larger than the card itself.
    const QPointF card(origin.x() + (W - cw) / 2, origin.y() + (f.frameHeight() - ch) / 2);
    const QRectF rect(card, QSizeF(cw, ch));

    // Outline, fill and stroke.
    const QPainterPath path = toPath(f.outline().path({rect.x(), rect.y(), cw, ch}));
    p.fillPath(path, toQColor(CardFaceplate::body));
    QPen stroke(toQColor(f.tint()), CardFaceplate::strokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    stroke.setMiterLimit(10);
    // Qt counts dash lengths in pen widths, so dividing by the stroke width gives dashes of 5 and
    // gaps of 3 drawing units at whatever width the stroke has.
    if (f.dashed()) stroke.setDashPattern({5 / CardFaceplate::strokeWidth, 3 / CardFaceplate::strokeWidth});
    p.strokePath(path, stroke);

    // Contacts.
    const CardContacts contacts = f.contacts();
    p.setPen(Qt::NoPen);
    p.setBrush(toQColor(CardFaceplate::gold));
    // Pads are given by their centre relative to the card's corner, hence the shift by half their
    // size.
    for (const ContactPad& pad : contacts.pads(cw, ch))
        p.drawRoundedRect(QRectF(rect.x() + pad.centre.x - pad.width / 2, rect.y() + pad.centre.y - pad.height / 2,
                                 pad.width, pad.height),
                          1.5, 1.5);
    if (const auto arrow = contacts.arrow(cw, ch)) {
        QPolygonF triangle;
        for (const ShapePoint& q : *arrow) triangle << QPointF(rect.x() + q.x, rect.y() + q.y);
        p.setBrush(toQColor(Theme::system::black.withOpacity(0.35)));
        p.drawPolygon(triangle);
    }

    // Texts.
    const CardFaceplate::Insets in = f.insets();
    const double left = rect.x() + in.left;
    const double inner = cw - in.left - in.right;
    const std::string kind = f.effectiveKind();
    const double s = f.iconSize();

    // Stacks brand, product name, capacity and read speed, leaving out those that do not apply,
    // and returns the y below the last one. Each line adds its own height and a gap of 1.
    auto nameBlock = [&](double x, double y, double width) {
        y += line(p, QString::fromStdString(f.brand()), faceFont(f.brandSize(), QFont::Black), white(), {x, y}, width,
                  Qt::AlignLeft, 0.6, Fit::shrinkOnly, drawn) + 1;
        if (!f.card.productName.empty())
            y += line(p, QString::fromStdString(f.card.productName), faceFont(f.productSize(), QFont::Normal, true),
                      white(0.8), {x, y}, width, Qt::AlignLeft, 1, Fit::cutEnd, drawn) + 1;
        if (kind != "folder")
            y += 2 + line(p, QString::fromStdString(f.capacityText()), faceFont(f.capacitySize(), QFont::Bold),
                          white(), {x, y + 2}, width, Qt::AlignLeft, 0.5, Fit::shrinkOnly, drawn) + 1;
        if (const auto speed = f.readSpeedText())
            y += line(p, QString::fromStdString(*speed), faceFont(f.speedSize(), QFont::DemiBold), white(), {x, y},
                      width, Qt::AlignLeft, 0.6, Fit::shrinkOnly, drawn) + 1;
        return y;
    };
    // Cut in the middle, a long name keeps both its beginning and its end readable.
    auto nameLabel = [&](double x, double y, double width) {
        return line(p, QString::fromStdString(f.nameLabel()), faceFont(f.labelSize(), QFont::DemiBold, true), white(),
                    {x, y}, width, Qt::AlignLeft, 1, Fit::cutMiddle, drawn);
    };
    auto timeLines = [&](double x, double y, double width) {
        // Two entries are read without a check, so the plate has to supply at least two lines.
        const auto lines = f.timeLines(now);
        y += line(p, QString::fromStdString(lines[0]), faceFont(f.timeSize(), QFont::Normal), white(0.85), {x, y},
                  width, Qt::AlignRight, 0.6, Fit::cutEnd, drawn);
        y += line(p, QString::fromStdString(lines[1]), faceFont(f.timeSize(), QFont::Normal), white(0.85), {x, y},
                  width, Qt::AlignRight, 1, Fit::cutEnd, drawn);
        return y;
    };
    // Lines that would run into what lies below (`limit`) are left out.
    auto detailBlock = [&](double x, double y, double width, double limit) {
        const CardFaceplate::DetailBlock block = f.detailBlock();
        const QFont noteFont = faceFont(f.noteSize(), QFont::Normal), detailFont = faceFont(f.detailSize(), QFont::Medium);
        // The note wraps onto as many lines as it needs, shrinking to fit
        // the room; it is never cut.
        if (block.note) {
            // A result of 0 means the note was left out; y then stays put and the lines below take
            // its room.
            if (const double used = wrapped(p, QString::fromStdString(*block.note), noteFont, white(0.55), {x, y},
                                            width, limit, drawn))
                y += used + 1;
        }
        for (const std::string& text : block.lines) {
            // Measured at the unshrunken size, so a line that shrinks cannot overrun either. With
            // 10 high lines and a limit of 100, a line starting at 95 is left out, and so are all
            // after it.
            if (y + QFontMetricsF(detailFont, p.device()).height() > limit) break;
            y += line(p, QString::fromStdString(text), detailFont, white(0.9), {x, y}, width, Qt::AlignLeft, 0.7,
                      Fit::cutEnd, drawn) + 1;
        }
        return y;
    };
    // Draws the health dot and returns the equal square beside it for the notes element. On a card
    // 200 wide, a dot of 16 at x 10 puts that square at x 31.
    auto iconRow = [&](double x, double centreY) {
        p.setPen(Qt::NoPen);
        p.setBrush(toQColor(f.healthColour()));
        p.drawEllipse(QRectF(x, centreY - s / 2, s, s));
        return QRectF(x + s + 0.025 * cw, centreY - s / 2, s, s);
    };

    QRectF ledgerRect;
    if (f.portrait()) {
        double y = rect.y() + in.top;
        y = nameBlock(left, y, inner);
        y += nameLabel(left, y, inner) + 2;
        y = timeLines(left, y, inner) + 2;
        // The dot's place is fixed from the bottom edge before the details are drawn, because it
        // sets their limit. With the bottom at 200, an inset of 10 and a dot of 20, the centre is
        // 180 and the details must end by 168.
        const double iconCentre = rect.bottom() - in.bottom - s / 2;
        detailBlock(left, y, inner, iconCentre - s / 2 - 2);
        ledgerRect = iconRow(left, iconCentre);
    } else {
        double top = rect.y() + in.top;
        const double gap = 0.03 * cw;
        const double half = (inner - gap) / 2;
        double leftBottom = nameBlock(left, top, half);
        double rightBottom = top;
        // An onboard store shows its drone at the top right instead of the details; with no known
        // family the right column stays empty and takes no height.
        if (kind == "onboard") {
            if (const auto family = f.card.droneFamily()) {
                const double g = 0.36 * cw;
                const QRectF square(left + inner - g, top, g, g);
                (glyph ? glyph : DroneGlyphPainter(neutralGlyph))(p, square, *family, toQColor(Theme::sky));
                rightBottom = top + g;
            }
        } else {
            rightBottom = detailBlock(left + half + gap, top, half, rect.bottom() - in.bottom);
        }
        // The name spans both columns, so it starts below the longer one.
        double y = std::max(leftBottom, rightBottom) + 1;
        y += nameLabel(left, y, inner) + 1;
        // The bottom-aligned row right below: health dot and notes, the time
        // lines at the trailing edge.
        const double timeHeight = 2 * QFontMetricsF(faceFont(f.timeSize(), QFont::Normal)).height();
        // The taller of dot and time lines sets the row, and both rest on its bottom. With y at
        // 100, a dot of 16 and times 24 high, the row ends at 124, the times start at 100 and the
        // dot's centre is 116.
        const double rowBottom = y + std::max(s, timeHeight);
        timeLines(left, rowBottom - timeHeight, inner);
        ledgerRect = iconRow(left, rowBottom - s / 2);
    }
    p.restore();
    return withLedger ? ledgerRect : QRectF();
}

CardFaceplateView::CardFaceplateView(CardFaceplate plate, QWidget* ledger, QWidget* parent)
    : QWidget(parent), plate_(std::move(plate)), ledger_(ledger) {
    // Rounded up, so a fractional drawing width or height does not lose its last pixel.
    setFixedSize(static_cast<int>(std::ceil(plate_.width)), static_cast<int>(std::ceil(plate_.frameHeight())));
    setAccessibleName(QString::fromStdString(plate_.accessibilityLabel()));
    // The ledger becomes a child first, so that placeLedger() sets its geometry in this widget's
    // coordinates and Qt deletes it with the view.
    if (ledger_) ledger_->setParent(this);
    placeLedger();
}

void CardFaceplateView::setPlate(const CardFaceplate& plate) {
    plate_ = plate;
    setFixedSize(static_cast<int>(std::ceil(plate_.width)), static_cast<int>(std::ceil(plate_.frameHeight())));
    setAccessibleName(QString::fromStdString(plate_.accessibilityLabel()));
    placeLedger();
    update();
}

// Until this is first called the system clock is used; afterwards the given time stays until the
// next call. The ledger need not move, since its place does not depend on the time.
void CardFaceplateView::setNow(std::chrono::system_clock::time_point now) {
    now_ = now;
    update();
}

// Paints the whole plate onto a one-pixel image just for the returned square, so the position
// cannot drift from the real layout. The glyph painter is not needed, as the glyph's square has
// the same size whoever draws it.
void CardFaceplateView::placeLedger() {
    if (!ledger_) return;
    QImage scratch(1, 1, QImage::Format_ARGB32);
    QPainter p(&scratch);
    const QRectF at = paintCardFaceplate(p, plate_, {0, 0}, now_.value_or(std::chrono::system_clock::now()), true);
    p.end();
    // At least 12 pixels, so the element stays usable on small plates. A square 16.4 high centred
    // on y 100 gives a widget 20 by 16 with its top at 92.
    const int side = std::max(12, static_cast<int>(std::lround(at.height())));
    ledger_->setGeometry(static_cast<int>(std::lround(at.x())), static_cast<int>(std::lround(at.center().y() - side / 2.0)),
                         side + 4, side);
}

void CardFaceplateView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Read once, so that drawnTimes_ holds the very lines that are painted.
    const auto now = now_.value_or(std::chrono::system_clock::now());
    drawnTimes_ = plate_.timeLines(now);
    paintCardFaceplate(p, plate_, {0, 0}, now, ledger_ != nullptr, glyph_);
}

}  // namespace ferrow
