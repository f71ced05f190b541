/*
 * Turns plain state values into the panorama tray and the large preview. PanoramaPanel::refresh()
 * computes a PanoramaPanelState from the model and the user's own choice, then apply() makes the
 * tabs, cells and rows match it, adding or dropping widgets where needed. Those widgets keep a
 * copy of the value they were last given and draw from it. Clicks run the other way: they change
 * choice_ or call the model, and the tab, mode and cell clicks then call refresh() themselves.
 * Changes made elsewhere arrive through a Redraw object, which is set to work only while its
 * widget is shown.
 */
#include "app/widgets/toolwindows/PanoramaPanel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"
#include "app/widgets/toolwindows/PanelControls.hpp"
#include "app/widgets/toolwindows/PanoThumb.hpp"
#include "app/widgets/shell/Redraw.hpp"
#include "app/models/PanoramaModel.hpp"
#include "app/models/WindowModel.hpp"

namespace ferrow {

namespace {

// Height of the name strip under a cell's box. With the box and a gap of 3, a cell is 120 + 3 + 14
// = 137 high.
constexpr int captionHeight = 14;

// The changes of a render in progress (its progress, each preview read) are
// drawn together, twice a second at most.
constexpr int panoBurstMs = 500;

using panel::dotSize;
using panel::smallButton;

// The marks of a projection's first render, drawn in a square of `size`.
void paintMark(QPainter& p, PanoCell::Mark mark, const QRectF& r, const QColor& colour) {
    // The cases below change pen, brush and render hint; save and restore give the caller its
    // painter back unchanged.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    switch (mark) {
        case PanoCell::Mark::none: break;
        case PanoCell::Mark::failed: {
            QPainterPath triangle;
            triangle.moveTo(r.center().x(), r.top());
            triangle.lineTo(r.right(), r.bottom());
            triangle.lineTo(r.left(), r.bottom());
            triangle.closeSubpath();
            p.fillPath(triangle, colour);
            p.setPen(QPen(Qt::white, 1.2, Qt::SolidLine, Qt::RoundCap));
            // The exclamation mark is placed by fractions of the height so that it scales with r.
            // In a square 9 high the stroke runs from 3.15 to 6.3 and the dot sits at 7.65.
            p.drawLine(QPointF(r.center().x(), r.top() + r.height() * 0.35), QPointF(r.center().x(), r.top() + r.height() * 0.7));
            p.drawPoint(QPointF(r.center().x(), r.top() + r.height() * 0.85));
            break;
        }
        case PanoCell::Mark::done: {
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            p.drawEllipse(r);
            p.setPen(QPen(Qt::white, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            // The three corners of the tick, as fractions of the square. At 9 by 9 they are (2.43,
            // 4.68), (3.87, 6.12) and (6.57, 3.06).
            p.drawPolyline(QPolygonF({QPointF(r.left() + r.width() * 0.27, r.top() + r.height() * 0.52),
                                      QPointF(r.left() + r.width() * 0.43, r.top() + r.height() * 0.68),
                                      QPointF(r.left() + r.width() * 0.73, r.top() + r.height() * 0.34)}));
            break;
        }
        case PanoCell::Mark::waiting: {
            p.setPen(QPen(colour, 1.1));
            p.setBrush(Qt::NoBrush);
            // A pen paints half its width on either side of the path, so the circle is drawn half
            // a point inside r to keep its outline from spilling over.
            p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
            // Two clock hands from the centre, one straight up and one to the right.
            p.drawLine(r.center(), QPointF(r.center().x(), r.top() + r.height() * 0.25));
            p.drawLine(r.center(), QPointF(r.left() + r.width() * 0.72, r.center().y()));
            break;
        }
    }
    p.restore();
}

}  // namespace

// ---- tab ------------------------------------------------------------------------

PanoTabButton::PanoTabButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    // The fixed height holds the tab at its hint; the preferred width lets a crowded row squeeze
    // it down to minimumSizeHint().
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Called for each tab at every apply(), mostly with an unchanged value, so an equal tab returns
// before any layout or repaint is asked for.
void PanoTabButton::setTab(const PanoTab& tab) {
    if (tab == tab_) return;
    // Must be worked out before tab_ is overwritten. Only the caption affects the size, so a
    // change of dot or of the current tab repaints without a new layout.
    const bool resized = tab.caption != tab_.caption;
    tab_ = tab;
    setToolTip(qs(tab.name));
    setText(qs(tab.caption));
    if (resized) updateGeometry();
    update();
}

QSize PanoTabButton::sizeHint() const {
    // The width adds up what paintEvent() lays out: margin 7, dot, gap 4, caption, 4 spare, margin
    // 7. The spare 4 keeps the caption from being elided at its hinted width. The font has to be
    // the one paintEvent() uses, or the measure is wrong.
    const QFontMetrics m(monoFont(11));
    return {7 + dotSize + 4 + m.horizontalAdvance(qs(tab_.caption)) + 4 + 7, 3 + std::max(dotSize, m.height()) + 3};
}

// Leaves 24 for the caption, which paintEvent() then cuts with an ellipsis.
QSize PanoTabButton::minimumSizeHint() const { return {7 + dotSize + 4 + 24 + 7, sizeHint().height()}; }

void PanoTabButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(toQColor(tab_.current ? Theme::sky.withOpacity(0.25) : Theme::system::gray.withOpacity(0.12)));
    p.drawRoundedRect(QRectF(rect()), 5, 5);
    p.setBrush(toQColor(tab_.dot));
    p.drawEllipse(QRectF(7, (height() - dotSize) / 2.0, dotSize, dotSize));
    p.setFont(monoFont(11));
    p.setPen(toQColor(Theme::system::primaryText));
    const int left = 7 + dotSize + 4;
    const QRect textRect(left, 0, width() - left - 7, height());
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(qs(tab_.caption), Qt::ElideRight, textRect.width()));
}

// ---- preview cell ---------------------------------------------------------------

PanoCellButton::PanoCellButton(QWidget* parent) : QAbstractButton(parent), thumb_(new PanoThumb(this)) {
    // The thumbnail lies over most of the box and would otherwise take the mouse presses meant for
    // the button.
    thumb_->setAttribute(Qt::WA_TransparentForMouseEvents);
    thumb_->hide();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The timer's condition reads cell_, so setCell() has to store the new cell before it starts
    // the timer again.
    spinner_ = keepSpinning(this, [this] { return !cell_.preview.has_value(); });
}

// Takes over a new value and brings name, tooltip, thumbnail and spinner in line with it. An equal
// cell changes nothing, so the frequent refreshes during a render leave untouched cells alone.
void PanoCellButton::setCell(const PanoCell& cell) {
    if (cell == cell_) return;
    cell_ = cell;
    setObjectName(qs("panoCell:" + cell.projection));
    setEnabled(cell.enabled);
    setToolTip(qs(cell.tooltip));
    if (cell.preview) {
        // Asking again for the same file at the same size starts no new decode, so a change of
        // mark or tint alone costs only a repaint.
        thumb_->setSource(qs(*cell.preview), thumbPixels);
        thumb_->show();
    } else {
        thumb_->hide();
        // The spinner's timer stops by itself once a preview is there. When the preview goes away
        // it has to be started again, or the spinner would stand still.
        spinAgain(spinner_);
    }
    update();
}

QSize PanoCellButton::sizeHint() const { return {140, boxHeight + 3 + captionHeight}; }

// Keeps the picture 4 points inside the box, so the background colour that marks the viewed cell
// stays visible as a frame. A cell 140 wide gives a thumbnail of 132 by 112.
void PanoCellButton::resizeEvent(QResizeEvent*) { thumb_->setGeometry(QRect(0, 0, width(), boxHeight).adjusted(4, 4, -4, -4)); }

void PanoCellButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(toQColor(cell_.viewed ? Theme::sky.withOpacity(0.35) : Theme::system::gray.withOpacity(0.15)));
    p.drawRoundedRect(QRectF(0, 0, width(), boxHeight), 4, 4);
    // Covers only the case of no preview file. While a known file is still being decoded, the
    // thumbnail on top draws its own spinner.
    if (!cell_.preview) paintSpinner(p, QRectF(0, 0, width(), boxHeight));

    const QColor tint = toQColor(cell_.tinted ? Theme::sky : Theme::system::secondaryText);
    p.setFont(appFont(10));
    const int nameWidth = p.fontMetrics().horizontalAdvance(qs(cell_.projection));
    const int markWidth = cell_.mark == PanoCell::Mark::none ? 0 : 3 + 9;
    // Name and mark are centred as one block. With width 140, a name of 60 and a mark of 3 + 9,
    // left is (140 - 72) / 2 = 34. A name too wide for the cell starts at 0 instead of at a
    // negative position.
    const int left = std::max(0, (width() - nameWidth - markWidth) / 2);
    const QRect captionRect(left, boxHeight + 3, nameWidth, captionHeight);
    p.setPen(tint);
    p.drawText(captionRect, Qt::AlignLeft | Qt::AlignVCenter, qs(cell_.projection));
    // QRect::right() is the last column inside the rectangle, so + 4 leaves the gap of 3 counted
    // in markWidth: a name from 34, 60 wide, ends at 93 and the mark starts at 97. The + 1 makes
    // up for the rounded-down integer centre of the strip, 129 instead of 130.
    if (markWidth)
        paintMark(p, cell_.mark, QRectF(captionRect.right() + 4, captionRect.center().y() - 4.5 + 1, 9, 9), tint);
}

// ---- picked render row -----------------------------------------------------------

PanoPickedRowView::PanoPickedRowView(QWidget* parent) : QWidget(parent) {
    // The widgets for all phases are made once here; setRow() only shows, hides and fills them, so
    // a row can be reused for another render.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    title_ = new QLabel(this);
    title_->setFont(monoFont(11));
    // One width for all titles makes the bars of the rows start at the same place.
    title_->setFixedWidth(150);
    bar_ = new QProgressBar(this);
    // A thousand steps let the bar move by tenths of a percent; setRow() scales the progress to
    // match.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setMaximumWidth(220);
    bar_->setFixedHeight(6);
    QPalette barColours = bar_->palette();
    barColours.setColor(QPalette::Highlight, toQColor(Theme::sky));
    bar_->setPalette(barColours);
    text_ = new QLabel(this);
    text_->setFont(appFont(11));
    // Keeps QLabel from reading a message that contains angle brackets as rich text.
    text_->setTextFormat(Qt::PlainText);
    saved_ = new QLabel("✓ saved", this);
    saved_->setFont(appFont(11));
    setTextColour(saved_, Theme::renderGreen);
    open_ = smallButton("Open", this, 18);
    show_ = smallButton("Show in File Manager", this, 18);
    row->addWidget(title_);
    row->addWidget(bar_, 1);
    row->addWidget(text_);
    row->addWidget(saved_);
    row->addWidget(open_);
    row->addWidget(show_);
    row->addStretch(1);
    // row_ is read at the click, not when connecting, so a reused row sends the file it shows now.
    connect(open_, &QPushButton::clicked, this, [this] { emit openRequested(qs(row_.file)); });
    connect(show_, &QPushButton::clicked, this, [this] { emit showRequested(qs(row_.file)); });
}

void PanoPickedRowView::setRow(const PanoPickedRow& row) {
    row_ = row;
    using EP = PanoramaQueue::ExportPhase;
    title_->setText(qs(row.title));
    bar_->setVisible(row.phase == EP::rendering);
    // Progress is a fraction of one: 0.256 becomes 256 of the bar's 1000.
    bar_->setValue(static_cast<int>(std::lround(row.progress * 1000)));
    saved_->setVisible(row.phase == EP::done);
    open_->setVisible(row.phase == EP::done);
    show_->setVisible(row.phase == EP::done);
    open_->setEnabled(row.fileExists);
    show_->setEnabled(row.fileExists);
    text_->setVisible(row.phase != EP::done);
    text_->setFont(appFont(11));
    setTextColour(text_, row.phase == EP::failed ? Theme::system::red : Theme::system::secondaryText);
    // A failure reads on one line, cut at the panel's edge.
    const bool failed = row.phase == EP::failed;
    // A label's size hint follows its text, so a long failure would push the panel wider; Ignored
    // drops the hint. The other phases set Preferred again because the same row may have shown a
    // failure before.
    text_->setSizePolicy(failed ? QSizePolicy::Ignored : QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The cast holds because the constructor gave this widget a QHBoxLayout.
    auto* line = static_cast<QHBoxLayout*>(layout());
    line->setStretchFactor(text_, failed ? 1 : 0);
    text_->setText(qs(row.text));
    // The tooltip carries the whole failure text, since the line itself may be cut.
    text_->setToolTip(row.phase == EP::failed ? qs(row.text) : QString());
}

// ---- the panel -------------------------------------------------------------------

PanoramaPanel::PanoramaPanel(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    tabRow_ = new QHBoxLayout;
    tabRow_->setSpacing(6);
    // Tabs are inserted in front of this stretch, which keeps them at the left and Done at the
    // right.
    tabRow_->addStretch(1);
    done_ = smallButton("Done", this);
    tabRow_->addWidget(done_);
    column->addLayout(tabRow_);

    modeRow_ = new QWidget(this);
    auto* mode = new QHBoxLayout(modeRow_);
    mode->setContentsMargins(0, 0, 0, 0);
    modeText_ = new QLabel(modeRow_);
    modeText_->setFont(appFont(10));
    setTextColour(modeText_, Theme::system::secondaryText);
    modeButton_ = smallButton("", modeRow_);
    mode->addWidget(modeText_);
    mode->addStretch(1);
    mode->addWidget(modeButton_);
    column->addWidget(modeRow_);

    stack_ = new QStackedWidget(this);
    auto* previews = new QWidget(stack_);
    cellRow_ = new QHBoxLayout(previews);
    cellRow_->setContentsMargins(0, 0, 0, 0);
    cellRow_->setSpacing(8);
    auto* scroll = new QScrollArea(stack_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* listContent = new QWidget(scroll);
    rowList_ = new QVBoxLayout(listContent);
    rowList_->setContentsMargins(0, 0, 0, 0);
    rowList_->setSpacing(5);
    rowList_->addStretch(1);
    scroll->setWidget(listContent);
    scroll->viewport()->setAutoFillBackground(false);
    // QScrollArea::setWidget() turns background filling on for its content, so this has to come
    // after that call to let the panel's background show through.
    listContent->setAutoFillBackground(false);
    // The order of these two calls fixes the page numbers used by apply(): 0 for the previews, 1
    // for the list of picked renders.
    stack_->addWidget(previews);
    stack_->addWidget(scroll);
    stack_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    column->addWidget(stack_, 1);

    empty_ = new QLabel(PanoramaPanelView::emptyText, this);
    empty_->setFont(appFont(Theme::TextStyle::caption));
    setTextColour(empty_, Theme::system::secondaryText);
    column->addWidget(empty_);

    noticeRow_ = new QWidget(this);
    auto* noticeLayout = new QHBoxLayout(noticeRow_);
    noticeLayout->setContentsMargins(0, 0, 0, 0);
    notice_ = new QLabel(noticeRow_);
    notice_->setFont(appFont(Theme::TextStyle::caption));
    notice_->setTextFormat(Qt::PlainText);
    setTextColour(notice_, Theme::system::orange);
    auto* settings = smallButton("Settings…", noticeRow_);
    noticeLayout->addWidget(notice_);
    noticeLayout->addWidget(settings);
    noticeLayout->addStretch(1);
    column->addWidget(noticeRow_);
    column->addStretch(0);  // takes the room only while no set is shown

    connect(done_, &QPushButton::clicked, this, [this] {
        model_.window().closePanel();
        emit modelChanged();
    });
    connect(modeButton_, &QPushButton::clicked, this, [this] {
        if (!state_.current) return;
        // A reference into state_, which refresh() replaces, so it must not be used after that
        // call.
        const auto& name = state_.current->name;
        // A toggle: erase() returns 0 when the name was not in the set, and only then is it
        // inserted. Two clicks bring back the first mode. The choice is kept by name, so each set
        // has its own.
        if (!choice_.queueMode.erase(name)) choice_.queueMode.insert(name);
        refresh();
    });
    connect(settings, &QPushButton::clicked, this, [this] { model_.window().openSettings(); });

    redraw_ = new Redraw(this, [this] { refresh(); }, panoBurstMs);
    redraw_->follow(model_.panorama().changes());
    redraw_->onlyWhileShown(this);
    // Fills the widgets at once instead of waiting for the first change of the model.
    refresh();
}

void PanoramaPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // What changed on disk while the panel was away (a preview, a render
    // moved, PanoVolo removed) arrives with the model's next notice.
    model_.panorama().panelShown();
}

void PanoramaPanel::refresh() {
    // May run inside a click of one of the panel's own buttons, which is why apply() never deletes
    // a widget directly.
    state_ = PanoramaPanelView::state(model_.panorama(), choice_);
    if (state_.viewNow) {
        // A set with one projection shows it large at once.
        model_.panorama().view(*state_.viewNow);
        // The first state was computed before view() changed the model, so it is computed again
        // and only the second one is applied.
        state_ = PanoramaPanelView::state(model_.panorama(), choice_);
        emit modelChanged();
    }
    apply();
}

// Tabs and picked rows are reused by position: lists grow or shrink at the end, then all entries
// get their new values. Cells are reused only while the projections stay the same.
void PanoramaPanel::apply() {
    while (tabs_.size() > state_.tabs.size()) {
        // The removed tab may be the one whose click led here, so its deletion waits for the event
        // loop. Hiding it takes it off the screen at once.
        tabs_.back()->deleteLater();
        tabs_.back()->hide();
        tabs_.pop_back();
    }
    while (tabs_.size() < state_.tabs.size()) {
        auto* tab = new PanoTabButton(this);
        // The index equals the number of tabs so far, which places the new one after them and
        // before the stretch.
        tabRow_->insertWidget(static_cast<int>(tabs_.size()), tab);
        connect(tab, &QAbstractButton::clicked, this, [this, tab] {
            // The name is read from the button at the click, because a reused button may stand for
            // a different set by then.
            choice_.selected = tab->tab().name;
            refresh();
        });
        tabs_.push_back(tab);
    }
    for (std::size_t i = 0; i < tabs_.size(); ++i) tabs_[i]->setTab(state_.tabs[i]);

    const bool hasSet = state_.current.has_value();
    modeRow_->setVisible(hasSet);
    stack_->setVisible(hasSet);
    empty_->setVisible(!hasSet);
    modeText_->setText(qs(state_.modeText));
    modeButton_->setText(qs(state_.modeButton));
    modeButton_->setEnabled(state_.modeButtonEnabled);
    stack_->setCurrentIndex(state_.picked ? 1 : 0);

    // Checks the sizes first so that the index is valid in both lists. Names are compared in
    // order, so the same projections in another order also count as different.
    bool sameCells = cells_.size() == state_.cells.size();
    for (std::size_t i = 0; sameCells && i < cells_.size(); ++i)
        sameCells = cells_[i]->cell().projection == state_.cells[i].projection;
    if (!sameCells) {
        // As with the tabs, a cell's own click can lead here, hence deleteLater(). Cleared
        // pointers leave cells() with live widgets only.
        for (auto* cell : cells_) {
            cell->hide();
            cell->deleteLater();
        }
        cells_.clear();
        for (std::size_t i = 0; i < state_.cells.size(); ++i) {
            auto* cell = new PanoCellButton(cellRow_->parentWidget());
            cellRow_->addWidget(cell, 1);
            connect(cell, &QAbstractButton::clicked, this, [this, cell] {
                // A cell still waiting for its picture may be clicked; there is nothing to show
                // large yet, so the click is dropped.
                if (!state_.current || !cell->cell().preview) return;
                model_.panorama().view({state_.current->path, cell->cell().projection});
                refresh();
                emit modelChanged();
            });
            cells_.push_back(cell);
        }
    }
    for (std::size_t i = 0; i < cells_.size(); ++i) cells_[i]->setCell(state_.cells[i]);

    while (rows_.size() > state_.rows.size()) {
        rows_.back()->hide();
        rows_.back()->deleteLater();
        rows_.pop_back();
    }
    while (rows_.size() < state_.rows.size()) {
        auto* row = new PanoPickedRowView(rowList_->parentWidget());
        // Goes in before the list's closing stretch, which keeps the rows packed at the top.
        rowList_->insertWidget(static_cast<int>(rows_.size()), row);
        connect(row, &PanoPickedRowView::openRequested, this,
                [this](const QString& file) { model_.panorama().openRender(file.toStdString()); });
        connect(row, &PanoPickedRowView::showRequested, this,
                [this](const QString& file) { model_.window().revealFiles({file.toStdString()}); });
        rows_.push_back(row);
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i]->setRow(state_.rows[i]);

    notice_->setText(qs(state_.notice));
    // Hides the Settings button along with the text, as both sit in this row.
    noticeRow_->setVisible(!state_.notice.empty());
}

// ---- the large view -----------------------------------------------------------------

PanoLargeView::PanoLargeView(AppModel& model, PanoramaModel::Viewing viewing, QWidget* parent)
    : QWidget(parent), model_(model), viewing_(std::move(viewing)), thumb_(new PanoThumb(this)) {
    setObjectName("panoramaLarge");
    setToolTip(qs(viewing_.projection));
    thumb_->hide();
    // Asks isHidden(), not isVisible(): the latter is also false when only the parent is off
    // screen, whereas isHidden() tells that refresh() found no preview.
    spinner_ = keepSpinning(this, [this] { return thumb_->isHidden(); });
    redraw_ = new Redraw(this, [this] { refresh(); }, panoBurstMs);
    redraw_->follow(model_.panorama().changes());
    redraw_->onlyWhileShown(this);
    refresh();
}

// Looks up the preview file anew each time, since it may appear or vanish while the view is open.
// The set and projection stay those given to the constructor.
void PanoLargeView::refresh() {
    const auto file = model_.panorama().preview(viewing_.setPath, viewing_.projection);
    if (file) {
        thumb_->setSource(qs(*file), thumbPixels);
        thumb_->show();
    } else {
        thumb_->hide();
        spinAgain(spinner_);
    }
    update();
}

void PanoLargeView::resizeEvent(QResizeEvent*) { thumb_->setGeometry(rect()); }

void PanoLargeView::paintEvent(QPaintEvent*) {
    // The thumbnail covers the whole view and paints its own spinner while decoding, so this one
    // is needed only when there is no file.
    if (thumb_->isVisible()) return;
    QPainter p(this);
    paintSpinner(p, rect());
}

}  // namespace ferrow
