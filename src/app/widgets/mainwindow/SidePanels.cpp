/*
 * Draws the preview box, the live status panel and the inventory panel, each fed through an
 * apply() that compares the new state with the one it holds and skips the costly work when they
 * are equal. The preview box stores its state and paints from it later, with pictures loaded on
 * first use, and hosts a separate child view for a panorama. The status panel rewrites its lines
 * in place while their structure stays the same and rebuilds them otherwise; the inventory
 * rebuilds on any difference.
 */
#include "app/widgets/mainwindow/SidePanels.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"

namespace ferrow {

namespace {

// Deletes what a layout holds, except `keep`.
void clearLayout(QLayout* layout, QWidget* keep = nullptr) {
    // Taking items from the front empties the layout whatever its length. A kept widget loses only
    // its layout item and stays a child of its parent, ready to be added again.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QLayout* inner = item->layout()) {
            clearLayout(inner, keep);
            delete inner;  // a layout is its own item
            continue;
        }
        if (item->widget() != keep) delete item->widget();
        delete item;
    }
}

// The picture scaled to fit a box with its aspect ratio kept, centred.
QRectF fitted(const QSize& picture, const QRectF& box) {
    // A 1600x900 picture in a 100x100 box becomes 100x56.25 and sits 28.125 above and below the
    // centre.
    const QSizeF size = QSizeF(picture).scaled(box.size(), Qt::KeepAspectRatio);
    return {box.center().x() - size.width() / 2, box.center().y() - size.height() / 2, size.width(), size.height()};
}

// The row's text, or the first of its shorter forms that fits `width`.
QString fittingText(const StatusPanel::HUDRow& row, const QFont& font, int width) {
    const QFontMetrics metrics(font);
    QString text = qs(row.text);
    // The forms are tried in order, so they should run from longest to shortest. If none fits, the
    // last one is returned although it is too wide; with no shorter forms the full text comes
    // back.
    for (const std::string& shorter : row.shorter) {
        if (metrics.horizontalAdvance(text) <= width) break;
        text = qs(shorter);
    }
    return text;
}

void drawRoundedPicture(QPainter& p, const QImage& picture, const QRectF& box, double radius) {
    const QRectF target = fitted(picture.size(), box);
    // The clip follows the scaled picture and not the box, so the picture's own corners are
    // rounded even where it leaves part of the box empty.
    QPainterPath clip;
    clip.addRoundedRect(target, radius, radius);
    // The clip is undone by restore(); otherwise it would cut off what the caller paints next.
    p.save();
    p.setClipPath(clip);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, picture);
    p.restore();
}

}  // namespace

void paintLogo(QPainter& p, const QRectF& box, double opacity) {
    // A drive with a checkmark, in the accent colour: the app's mark.
    const double side = std::min(box.width(), box.height());
    // All measures are fractions of the side of a centred square, so the mark scales without
    // distortion. For a side of 100 the drive is 76x42 at (12, 30) and the tick runs through (32,
    // 51), (44, 61) and (64, 41).
    const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    p.save();
    p.setOpacity(opacity);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF drive(square.x() + side * 0.12, square.y() + side * 0.3, side * 0.76, side * 0.42);
    // The lower limit keeps the line visible at small sizes: at a side of 20 the share would be
    // 0.8, so 1 is used.
    p.setPen(QPen(toQColor(Theme::sky), std::max(1.0, side * 0.04)));
    p.setBrush(toQColor(Theme::sky.withOpacity(0.18)));
    p.drawRoundedRect(drive, side * 0.08, side * 0.08);
    p.setBrush(toQColor(Theme::sky));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(drive.right() - side * 0.12, drive.bottom() - side * 0.1), side * 0.035, side * 0.035);
    QPen tick(toQColor(Theme::green), std::max(1.5, side * 0.07), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(tick);
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(drive.x() + side * 0.2, drive.center().y()),
                              QPointF(drive.x() + side * 0.32, drive.center().y() + side * 0.1),
                              QPointF(drive.x() + side * 0.52, drive.center().y() - side * 0.1)}));
    p.restore();
}

PreviewBox::PreviewBox(QWidget* parent) : QWidget(parent) { setObjectName("previewBox"); }

// Returns the picture at a path, loaded once and then kept, or null for an empty path or a file
// that could not be read. A failed load is remembered as well, so it is not tried again on every
// paint. The pointer leads into pictures_ and is good only until the next call, which may clear
// it.
const QImage* PreviewBox::picture(const std::string& path) {
    if (path.empty()) return nullptr;
    auto it = pictures_.find(path);
    if (it == pictures_.end()) {
        // A new path that finds 17 pictures held drops them all first, which bounds the memory
        // without tracking their use.
        if (pictures_.size() > 16) pictures_.clear();
        QImage image(qs(path));
        it = pictures_.emplace(path, image).first;
    }
    return it->second.isNull() ? nullptr : &it->second;
}

void PreviewBox::setPanoramaView(QWidget* view) {
    if (panorama_ == view) return;
    if (panorama_) {
        panorama_->hide();
        // Deletion waits for the event loop, so the old view can still finish an event it is
        // handling.
        panorama_->deleteLater();
    }
    panorama_ = view;
    if (view) {
        // setParent() hides a widget that gets a new parent, so the visibility has to be set after
        // it.
        view->setParent(this);
        view->setVisible(state_.content == PreviewRow::Content::panorama);
    }
    // Called directly because the box itself has not changed size, so Qt would send no resize
    // event and the new view would have no proper geometry.
    resizeEvent(nullptr);
}

void PreviewBox::apply(const PreviewRow::State& state) {
    if (state == state_) return;
    const bool otherView = state.viewing != state_.viewing;
    // Stored before the view is replaced, since setPanoramaView() reads the new content from
    // state_.
    state_ = state;
    setToolTip(qs(state.caption));
    setAccessibleName(qs(state.caption));
    // The view is made anew only when what it looks at changes; other changes keep it. Without
    // something to view, or without a factory, the old view is removed.
    if (otherView)
        setPanoramaView(state.viewing && makePanoramaView ? makePanoramaView(*state.viewing) : nullptr);
    if (panorama_) panorama_->setVisible(state.content == PreviewRow::Content::panorama);
    update();
}

void PreviewBox::resizeEvent(QResizeEvent*) {
    if (panorama_) panorama_->setGeometry(rect().adjusted(4, 4, -4, -4));
}

void PreviewBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixel inset puts the one pixel border on whole pixels and keeps it inside the
    // widget: a width of 100 runs from 0.5 to 99.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(toQColor(Theme::system::controlBackground));
    p.drawRoundedRect(box, PreviewRow::cornerRadius, PreviewRow::cornerRadius);
    using C = PreviewRow::Content;
    // For panorama content neither branch applies: the child view covers the inside, and only the
    // background and border are painted here.
    if (state_.content == C::picture) {
        if (const QImage* image = picture(state_.picture))
            drawRoundedPicture(p, *image, box.adjusted(4, 4, -4, -4), 8);
    } else if (state_.content == C::quadrants) {
        const QRectF grid = box.adjusted(PreviewRow::gridInset, PreviewRow::gridInset, -PreviewRow::gridInset,
                                         -PreviewRow::gridInset);
        const double gap = PreviewRow::gridSpacing;
        const double w = (grid.width() - gap) / 2, h = (grid.height() - gap) / 2;
        for (int i = 0; i < 4; ++i) {
            // The cells fill row by row. With a grid 204 wide and a gap of 4, a cell is 100 wide,
            // and cell 3 starts 104 to the right in the second row. The state needs at least four
            // cells for this.
            const QRectF cell(grid.x() + (i % 2) * (w + gap), grid.y() + (i / 2) * (h + gap), w, h);
            const auto& c = state_.cells[static_cast<std::size_t>(i)];
            // Each picture is drawn before the next lookup, as picture() requires. A cell without
            // one gets the logo, at 0.25 opacity when the state gives none.
            if (const QImage* image = picture(c.picture)) drawRoundedPicture(p, *image, cell, 6);
            else paintLogo(p, cell.adjusted(10, 10, -10, -10), c.logoOpacity > 0 ? c.logoOpacity : 0.25);
        }
    }
    // The border comes last so that the contents cannot cover it.
    p.setPen(QPen(toQColor(Theme::system::gray.withOpacity(0.3)), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, PreviewRow::cornerRadius, PreviewRow::cornerRadius);
}

StatusPanelWidget::StatusPanelWidget(QWidget* parent) : RoundedPanel(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(int(StatusPanel::padding), int(StatusPanel::padding), int(StatusPanel::padding),
                               int(StatusPanel::padding));
    layout->setSpacing(1);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 2);
    header->setSpacing(0);
    QFont titleFont = appFont(10);
    titleFont.setWeight(QFont::DemiBold);
    header->addWidget(makeLabel("LIVE STATUS", titleFont, Theme::system::secondaryText, this));
    header->addStretch(1);
    dots_ = new LaneDotsWidget(this);
    header->addWidget(dots_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    layout->addLayout(header);
    lines_ = new QVBoxLayout;
    lines_->setSpacing(1);
    layout->addLayout(lines_);
    layout->addStretch(1);
    pano_ = new PanoDotsWidget(this);
    // The pano dots are in no layout yet. apply() places and shows them when a row with the id
    // "pano" arrives.
    pano_->hide();
    clock_ = new ClockBadgeWidget(this);
}

void StatusPanelWidget::apply(const std::vector<StatusPanel::HUDRow>& rows, const Indicators::LaneDots& dots,
                              const Indicators::PanoDots& pano, const Indicators::ClockBadge& clock) {
    // The indicators are updated before the row comparison, because they can change while the rows
    // stay equal.
    dots_->apply(dots);
    pano_->apply(pano);
    clock_->apply(clock);
    // The badge is in no layout, so it is placed by hand, 9 from the top and right edges, after
    // its own apply() as that may change its width. In a panel 200 wide, a badge of 30 starts at
    // 161.
    clock_->move(width() - 9 - clock_->width(), 9);
    clock_->raise();
    if (rows == rows_) return;
    // Equal ids in the same order, with suffixes on the same rows, mean that the existing lines
    // have the right widgets at the right places. The size test comes first, so std::equal does
    // not read past rows_.
    const bool sameShape = rows.size() == rows_.size() &&
                           std::equal(rows.begin(), rows.end(), rows_.begin(),
                                      [](const auto& a, const auto& b) {
                                          return a.id == b.id && a.suffix.empty() == b.suffix.empty();
                                      });
    rows_ = rows;
    if (sameShape) {
        for (int i = 0; i < lines_->count(); ++i) {
            const auto& row = rows_[static_cast<std::size_t>(i)];
            if (row.id == "pano") continue;
            // The fixed positions come from the rebuild below: label at 0, value at 1, suffix at 2
            // if there is one. The casts rely on that order, and the pano row is skipped because
            // its second widget is not an ElidedLabel.
            auto* line = lines_->itemAt(i)->layout();
            auto* value = static_cast<ElidedLabel*>(line->itemAt(1)->widget());
            value->setText(fittingText(row, value->font(), int(StatusPanel::valueWidth)));
            value->setColor(StatusPanel::color(row.color));
            if (!row.suffix.empty()) {
                // The value is as wide as its own text, so the suffix follows it.
                value->setFixedWidth(std::min(int(StatusPanel::valueWidth), value->sizeHint().width() + 2));
                static_cast<QLabel*>(line->itemAt(2)->widget())->setText(qs("  " + row.suffix));
            }
        }
        return;
    }
    // pano_ is spared because it is one lasting widget that moves into the new lines. It is hidden
    // next, in case the new rows have no place for it.
    clearLayout(lines_, pano_);
    pano_->hide();
    for (const auto& row : rows_) {
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        auto* label = makeLabel(qs(row.label), appFont(10), Theme::system::secondaryText, this);
        label->setFixedWidth(int(StatusPanel::labelWidth));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(label);
        if (row.id == "pano") {
            pano_->setFixedWidth(int(StatusPanel::valueWidth));
            line->addWidget(pano_);
            pano_->show();
        } else {
            // The suffix is drawn in orange after the value.
            auto* value = new ElidedLabel(Qt::ElideRight, this);
            value->setFont(monoFont(11));
            value->setFixedWidth(int(StatusPanel::valueWidth));
            value->setText(fittingText(row, value->font(), int(StatusPanel::valueWidth)));
            value->setColor(StatusPanel::color(row.color));
            line->addWidget(value);
            if (!row.suffix.empty()) {
                // With a suffix the value shrinks to its text: a hint of 60 gives a width of 62,
                // capped at the full value width. The text was fitted to the full width
                // beforehand.
                value->setFixedWidth(std::min(int(StatusPanel::valueWidth), value->sizeHint().width() + 2));
                auto* suffix = makeLabel(qs("  " + row.suffix), monoFont(11), Theme::system::orange, this);
                line->addWidget(suffix);
            }
        }
        line->addStretch(1);
        lines_->addLayout(line);
    }
}

InventoryWidget::InventoryWidget(QWidget* parent) : RoundedPanel(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(1);
    QFont titleFont = appFont(10);
    titleFont.setWeight(QFont::DemiBold);
    title_ = makeLabel("", titleFont, Theme::system::secondaryText, this);
    title_->setContentsMargins(0, 0, 0, 2);
    layout->addWidget(title_);
    lines_ = new QVBoxLayout;
    lines_->setSpacing(1);
    layout->addLayout(lines_);
    layout->addStretch(1);
    footer_ = makeLabel("", appFont(10), Theme::system::secondaryText, this);
    layout->addWidget(footer_);
}

void InventoryWidget::apply(const InventoryView::State& state) {
    // On the first call state_ is still the default, so a state equal to that leaves the panel as
    // it was constructed.
    if (state == state_) return;
    state_ = state;
    title_->setText(qs(state.title));
    footer_->setText(qs(state.footer));
    // Every widget in these lines was made for the old state and can go, so nothing is kept. The
    // title and footer are outside lines_ and are only given new text.
    clearLayout(lines_);
    for (std::size_t i = 0; i < state.lines.size(); ++i) {
        const auto& l = state.lines[i];
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        if (i == 1) line->setContentsMargins(0, 0, 0, 3);  // under the totals
        auto* label = makeLabel(qs(l.label), appFont(10), Theme::system::secondaryText, this);
        label->setFixedWidth(int(InventoryView::labelWidth));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* value = new ElidedLabel(l.middleTruncated ? Qt::ElideMiddle : Qt::ElideRight, this);
        value->setFont(monoFont(11, l.semibold));
        value->setText(qs(l.value));
        value->setColor(l.color);
        line->addWidget(label);
        // The value takes all the width the fixed label leaves, so its room follows the panel's
        // width.
        line->addWidget(value, 1);
        lines_->addLayout(line);
    }
}

}  // namespace ferrow
