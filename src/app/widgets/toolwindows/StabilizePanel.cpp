/*
 * Shows the stabilizing queue as a panel: a header with a status line and buttons, a block for
 * files waiting for DJI Studio, and a scrolling list of jobs. On each pass refresh() gathers a
 * StabilizePanelInput from the model, has StabilizePanelView::state turn it into state_, then
 * copies that into the labels and the row widgets. The widgets therefore hold no decisions of
 * their own. Change notices reach refresh() through redraw_, while button clicks call the model
 * and mostly end in acted(), which refreshes and then emits modelChanged.
 */
#include "app/widgets/toolwindows/StabilizePanel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"
#include "app/widgets/toolwindows/PanelControls.hpp"
#include "app/widgets/shell/Redraw.hpp"
#include "app/models/StabilizeModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/WindowModel.hpp"

namespace ferrow {

namespace {

// sizeHint() and paintEvent() of the row both build on these three heights, so the space asked for
// and the space painted stay equal.
constexpr int lineHeight = 16;
constexpr int barHeight = 5;
constexpr int stabilizeRowSpacing = 2;

using panel::dotSize;
using panel::smallButton;

// The 360 studio's mark: a cube drawn in outline.
class CubeGlyph : public QWidget {
public:
    // The fixed size goes with the hard-coded points in paintEvent, which span 4 to 18 across and
    // 3 to 19 down. Changing one means changing the other.
    explicit CubeGlyph(QWidget* parent) : QWidget(parent) { setFixedSize(22, 22); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(toQColor(Theme::sky), 1.5);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        const QPointF top(11, 3), left(4, 7), right(18, 7), mid(11, 11), bottom(11, 19), bl(4, 15), br(18, 15);
        // The closed top face comes first, then the two sides and the front edge as single lines.
        // No brush is set, so the faces stay unfilled.
        p.drawPolygon(QPolygonF({top, right, mid, left}));
        p.drawLine(left, bl);
        p.drawLine(bl, bottom);
        p.drawLine(bottom, br);
        p.drawLine(br, right);
        p.drawLine(mid, bottom);
    }
};

// The DJI Studio block's rounded sky background.
class TintedBlock : public QWidget {
public:
    explicit TintedBlock(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(toQColor(Theme::sky.withOpacity(0.15)));
        p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
};

}  // namespace

StabilizeRowView::StabilizeRowView(QWidget* parent) : QWidget(parent) {
    // With a fixed vertical policy the layout gives the row exactly the height from sizeHint().
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void StabilizeRowView::setRow(const StabilizeRow& row) {
    if (row == row_) return;
    // Only gaining or losing the bar changes the height. This must be compared before row_ is
    // overwritten, and a mere change of progress then repaints without a new layout pass.
    const bool resized = row.bar.has_value() != row_.bar.has_value();
    row_ = row;
    setToolTip(qs(row.name));
    if (resized) updateGeometry();
    update();
}

QSize StabilizeRowView::sizeHint() const {
    // A row without a bar is 16 high; with one it is 16 + 2 + 5 = 23.
    return {240, lineHeight + (row_.bar ? stabilizeRowSpacing + barHeight : 0)};
}

void StabilizeRowView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = toQColor(row_.colour);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(0, (lineHeight - dotSize) / 2.0, dotSize, dotSize));

    p.setFont(appFont(10));
    const QFontMetrics statusMetrics = p.fontMetrics();
    // The status is measured first and takes at most half the row, so a long one can't push the
    // name out. In a row 240 wide, a status measuring 150 is cut to 120 and elided.
    const int statusWidth = std::min(statusMetrics.horizontalAdvance(qs(row_.status)) + 2, width() / 2);
    p.setPen(toQColor(Theme::system::secondaryText));
    const QRect statusRect(width() - statusWidth, 0, statusWidth, lineHeight);
    p.drawText(statusRect, Qt::AlignRight | Qt::AlignVCenter,
               statusMetrics.elidedText(qs(row_.status), Qt::ElideRight, statusWidth));

    p.setFont(monoFont(11));
    const QFontMetrics nameMetrics = p.fontMetrics();
    const int nameLeft = dotSize + 6;
    // The name gets what the dot, the status and the gaps leave. In a very narrow row that could
    // fall below zero, hence the floor.
    const int nameWidth = std::max(0, width() - statusWidth - 6 - nameLeft);
    p.setPen(toQColor(Theme::system::primaryText));
    // Eliding in the middle keeps both the start and the end of a long name readable; setRow()
    // puts the full name in the tooltip.
    p.drawText(QRect(nameLeft, 0, nameWidth, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
               nameMetrics.elidedText(qs(row_.name), Qt::ElideMiddle, nameWidth));

    if (row_.bar) {
        const QRectF track(0, lineHeight + stabilizeRowSpacing, width(), barHeight);
        p.setPen(Qt::NoPen);
        p.setBrush(toQColor(Theme::system::separator));
        p.drawRoundedRect(track, barHeight / 2.0, barHeight / 2.0);
        p.setBrush(colour);
        // The bar value is a fraction of the track: 0.25 in a row 240 wide fills 60 pixels.
        p.drawRoundedRect(QRectF(track.x(), track.y(), track.width() * *row_.bar, barHeight), barHeight / 2.0,
                          barHeight / 2.0);
    }
}

StabilizePanel::StabilizePanel(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    title_ = new QLabel(this);
    title_->setFont(appFont(Theme::TextStyle::headline));
    status_ = new QLabel(this);
    status_->setFont(appFont(Theme::TextStyle::caption));
    setTextColour(status_, Theme::system::secondaryText);
    // Ignoring the label's width hint keeps a long status from widening the panel; the stretch
    // factor below hands it the space left over in the header.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    pause_ = smallButton("Pause", this);
    done_ = smallButton("Done", this);
    header->addWidget(title_);
    header->addWidget(status_, 1);
    header->addWidget(pause_);
    header->addWidget(done_);
    column->addLayout(header);

    studio_ = new TintedBlock(this);
    auto* block = new QHBoxLayout(studio_);
    block->setContentsMargins(8, 8, 8, 8);
    block->setSpacing(8);
    block->addWidget(new CubeGlyph(studio_));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    studioCount_ = new QLabel(studio_);
    QFont medium = appFont(12);
    medium.setWeight(QFont::Medium);
    studioCount_->setFont(medium);
    studioNote_ = new QLabel(studio_);
    studioNote_->setFont(appFont(10));
    studioNote_->setWordWrap(true);
    setTextColour(studioNote_, Theme::system::secondaryText);
    texts->addWidget(studioCount_);
    texts->addWidget(studioNote_);
    block->addLayout(texts, 1);
    studioShow_ = smallButton("Show in File Manager", studio_);
    studioNotNow_ = smallButton("Not now", studio_);
    studioOpen_ = smallButton("Open in DJI Studio", studio_);
    studioOpen_->setDefault(true);  // the prominent one
    block->addWidget(studioShow_);
    block->addWidget(studioNotNow_);
    block->addWidget(studioOpen_);
    column->addWidget(studio_);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    list_ = new QVBoxLayout(content);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(6);
    nothing_ = new QLabel(StabilizePanelView::nothingText, content);
    nothing_->setFont(appFont(Theme::TextStyle::caption));
    setTextColour(nothing_, Theme::system::secondaryText);
    list_->addWidget(nothing_);
    list_->addStretch(1);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    connect(pause_, &QPushButton::clicked, this, [this] {
        // pauseSets comes from the same state_ as the button's label, so a click does what the
        // label last drawn says.
        model_.stabilize().setPaused(state_.pauseSets);
        acted();
    });
    connect(done_, &QPushButton::clicked, this, [this] {
        model_.window().closePanel();
        acted();
    });
    // Unlike the other buttons, this one doesn't go through acted(), so there is no refresh and no
    // modelChanged.
    connect(studioShow_, &QPushButton::clicked, this, [this] { model_.window().revealFiles(model_.stabilize().studioPending()); });
    connect(studioNotNow_, &QPushButton::clicked, this, [this] {
        model_.stabilize().dismissStudioFiles();
        acted();
    });
    connect(studioOpen_, &QPushButton::clicked, this, [this] {
        model_.stabilize().openInStudio();
        acted();
    });

    // Drawn again when the queue, the model or the running offloads change,
    // while the panel shows.
    redraw_ = new Redraw(this, [this] { refresh(); });
    redraw_->follow(model_.stabilize().changes());
    redraw_->follow(model_.status().changes());
    redraw_->onlyWhileShown(this);
    // Fills the panel once without waiting for a notice. It has to come after all the widgets
    // exist, since refresh() writes to them unchecked.
    refresh();
}

void StabilizePanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt also sends show events when a minimized window is restored, so the model can be told this
    // more than once in the panel's life.
    model_.stabilize().panelShown();
}

void StabilizePanel::acted() {
    // Refreshing first means that whoever handles modelChanged finds the panel already up to date.
    refresh();
    emit modelChanged();
}

void StabilizePanel::refresh() {
    StabilizePanelInput in;
    const StabilizeModel& stabilize = model_.stabilize();
    in.jobs = stabilize.queue().snapshot();
    in.status = stabilize.status();
    in.paused = stabilize.paused();
    in.offloadsBusy = model_.offloadsBusy();
    in.studioPending = stabilize.studioPending();
    // The model is asked about the studio only when files are pending; with none the answer is
    // simply false.
    in.studioFound = !in.studioPending.empty() && stabilize.studioFound();
    state_ = StabilizePanelView::state(in);

    title_->setText(qs(state_.title));
    status_->setText(qs(state_.status));
    pause_->setText(qs(state_.pauseLabel));
    studio_->setVisible(state_.showStudio);
    studioCount_->setText(qs(state_.studioCount));
    studioNote_->setText(qs(state_.studioNote));
    studioOpen_->setEnabled(state_.studioOpenEnabled);
    nothing_->setVisible(state_.showNothing);

    // Row widgets are reused by position, and only the difference in count is deleted or created.
    // Going from five jobs to three deletes the last two widgets; the first three stay and get new
    // contents below.
    while (rows_.size() > state_.rows.size()) {
        delete rows_.back();
        rows_.pop_back();
    }
    while (rows_.size() < state_.rows.size()) {
        auto* row = new StabilizeRowView(nothing_->parentWidget());
        // Inserting at the current row count keeps the rows in order and ahead of nothing_ and the
        // stretch, which stay last in the layout.
        list_->insertWidget(static_cast<int>(rows_.size()), row);
        rows_.push_back(row);
    }
    // Each row gets its data on every pass, but setRow() returns early for an equal row, so
    // unchanged jobs cost no repaint.
    for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i]->setRow(state_.rows[i]);
}

}  // namespace ferrow
