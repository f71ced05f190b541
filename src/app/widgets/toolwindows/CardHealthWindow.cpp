/*
 * Shows the cards of a health model as a grid of clickable faceplates, with filters, a search
 * field and a sheet for the selected card. Input goes to the model; a Redraw that follows the
 * model's changes calls render(), which matches the visible cards against the existing tiles,
 * reuses or makes tiles, and refreshes or closes the sheet. tiles_ finds a tile by card id and
 * order_ keeps the order on screen; both must name the same ids whenever layoutTiles() or tiles()
 * runs. The model is either lent by the caller or owned here with its queue, and the child widgets
 * are deleted before an owned one goes.
 */
#include "app/widgets/toolwindows/CardHealthWindow.hpp"

#include <QButtonGroup>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/models/MainLayout.hpp"
#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"
#include "app/widgets/shell/QtMainQueue.hpp"
#include "app/views/toolwindows/CardHealthView.hpp"
#include "app/widgets/toolwindows/CardDetailSheet.hpp"
#include "app/widgets/toolwindows/LedgerButton.hpp"
#include "app/widgets/toolwindows/ToolWidgets.hpp"
#include "app/widgets/shell/Redraw.hpp"

namespace ferrow {

namespace {

using ToolWidgets::divider;
using ToolWidgets::label;

}  // namespace

// ---- tile -------------------------------------------------------------------

CardTile::CardTile(CardHealthModel& model, const CardHealthModel::Item& item, int width, QWidget* parent)
    : QWidget(parent), item_(item) {
    // Made without a parent, because the faceplate view adopts it on the next line and places it
    // beside the health dot.
    ledger_ = new LedgerButton(model, item.card);
    plate_ = new CardFaceplateView(CardFaceplate{item.card, item.level, double(width)}, ledger_, this);
    setFixedSize(plate_->size());
    setToolTip(QString::fromStdString(CardHealthView::tileTooltip(item_)));
    setCursor(Qt::PointingHandCursor);
}

// Changes the existing children instead of making new ones, so a tile survives a reload. The plate
// has to be set before the tile takes over its size.
void CardTile::update(const CardHealthModel::Item& item, int width, std::chrono::system_clock::time_point now) {
    item_ = item;
    ledger_->setCard(item.card);
    plate_->setPlate(CardFaceplate{item.card, item.level, double(width)});
    plate_->setNow(now);
    setFixedSize(plate_->size());
    setToolTip(QString::fromStdString(CardHealthView::tileTooltip(item_)));
}

void CardTile::mousePressEvent(QMouseEvent* event) {
    // Sent on the press, not the release. The window connects this to select(), which opens the
    // sheet.
    if (event->button() == Qt::LeftButton) emit clicked(item_.card.id);
    QWidget::mousePressEvent(event);
}

// ---- window -----------------------------------------------------------------

QSize CardHealthWindow::contentSize(std::optional<QSize> mainWindow) {
    const double width = MainLayout::windowWidth;
    if (!mainWindow) return {static_cast<int>(std::lround(width)), 780};
    // The main window's size is taken over but not below the minimum: one 700 high still gives
    // 780.
    return {static_cast<int>(std::lround(std::max<double>(mainWindow->width(), width))), std::max(mainWindow->height(), 780)};
}

// The model is lent and must outlive this window, whose destructor does not delete it.
CardHealthWindow::CardHealthWindow(CardHealthModel& model, QWidget* parent) : QWidget(parent), model_(&model) {
    build();
}

CardHealthWindow::CardHealthWindow(CardHealthDB& db, QWidget* parent, CardHealthModel::Filter filter)
    : QWidget(parent),
      queue_(std::make_unique<QtMainQueue>(this)),
      owned_(std::make_unique<CardHealthModel>(db, *queue_, filter)),
      model_(owned_.get()) {
    build();
}

void CardHealthWindow::build() {
    setWindowTitle("Card Health");
    setMinimumSize(560, 400);
    // The window is still hidden, so Qt holds the resize event back until it is shown; by then
    // body_, which resizeEvent() reads, exists.
    resize(contentSize(std::nullopt));
    // Has to be set before the render() at the end of this method, since calling an empty
    // std::function throws.
    now_ = [] { return std::chrono::system_clock::now(); };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Toolbar.
    auto* toolbar = new QWidget(this);
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(18, 10, 18, 10);
    row->setSpacing(12);
    auto* segments = new QWidget(toolbar);
    segments->setMaximumWidth(380);
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    std::vector<std::string> labels;
    for (CardHealthModel::Filter f : CardHealthModel::filters()) labels.emplace_back(CardHealthModel::label(f));
    filterGroup_ = ToolWidgets::segments(segments, segmentRow, labels);
    // A button's id is its position in filters(); the click handler and setFilter() rely on the
    // same numbering. The model's filter has to be one of the list.
    const auto& all = CardHealthModel::filters();
    filterGroup_->button(static_cast<int>(std::find(all.begin(), all.end(), model_->filter()) - all.begin()))
        ->setChecked(true);
    row->addWidget(segments);
    search_ = new QLineEdit(toolbar);
    search_->setPlaceholderText("Search name, maker, serial");
    // Wide enough for its hint, which the row would otherwise cut.
    search_->setFixedWidth(240);
    row->addWidget(search_);
    row->addStretch(1);
    count_ = label("", toolbar, Theme::TextStyle::caption, Theme::system::secondaryText);
    row->addWidget(count_);
    column->addWidget(toolbar);
    column->addWidget(divider(this));

    // Body: the empty state or the grid.
    body_ = new QStackedWidget(this);
    auto* empty = new QWidget(body_);
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setSpacing(6);
    emptyColumn->addStretch(1);
    auto* emptyTitle = label(CardHealthView::emptyTitle, empty, Theme::TextStyle::title3, Theme::system::primaryText);
    emptyTitle->setAlignment(Qt::AlignCenter);
    auto* emptyDetail = label(CardHealthView::emptyDetail, empty, Theme::TextStyle::body, Theme::system::secondaryText);
    emptyDetail->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyTitle);
    emptyColumn->addWidget(emptyDetail);
    emptyColumn->addStretch(1);
    // The order of adding matters: render() picks page 0 for the empty state and page 1 for the
    // grid.
    body_->addWidget(empty);

    scroll_ = new QScrollArea(body_);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    grid_ = new QWidget(scroll_);
    auto* gridColumn = new QVBoxLayout(grid_);
    gridColumn->setContentsMargins(18, 18, 18, 18);
    gridColumn->setSpacing(16);
    gridLayout_ = new QGridLayout();
    gridLayout_->setHorizontalSpacing(14);
    gridLayout_->setVerticalSpacing(16);
    gridLayout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    gridColumn->addLayout(gridLayout_);
    older_ = new QPushButton(grid_);
    older_->hide();
    gridColumn->addWidget(older_, 0, Qt::AlignHCenter);
    gridColumn->addStretch(1);
    scroll_->setWidget(grid_);
    body_->addWidget(scroll_);
    column->addWidget(body_, 1);
    column->addWidget(divider(this));

    // The ledger emoji is missing from the fonts this app ships with (it would
    // show as an empty box): a pencil, which they have, stands for the notes.
    QString footerText = QString::fromStdString(CardHealthView::footer());
    footerText.replace(QString::fromUtf8("\U0001F4D2"), QString::fromUtf8("\u270E"));
    auto* footer = label(footerText, this, Theme::TextStyle::caption2, Theme::system::secondaryText);
    footer->setWordWrap(true);
    footer->setContentsMargins(18, 6, 18, 6);
    column->addWidget(footer);

    // Drawn again soon after the model changes, while the window is shown;
    // a change while it is hidden is drawn when it shows again.
    redraw_ = new Redraw(this, [this] { render(); });
    redraw_->follow(model_->changes());
    redraw_->onlyWhileShown(this);
    // Read again every few seconds while the window is shown (the reading
    // runs in the background); hidden, nothing ticks.
    reloads_ = new QTimer(this);
    reloads_->setInterval(CardHealthView::reloadSeconds * 1000);
    connect(reloads_, &QTimer::timeout, this, [this] { model_->reload(); });
    runWhileShown(reloads_, this);

    // These handlers change the model and do not draw; drawing is left to redraw_, which follows
    // the model.
    connect(filterGroup_, &QButtonGroup::idClicked, this,
            [this](int id) { setFilter(CardHealthModel::filters().at(static_cast<std::size_t>(id))); });
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        model_->setSearch(text.toStdString());
    });
    connect(older_, &QPushButton::clicked, this, [this] {
        model_->setShowAll(!model_->showAll());
    });
    // Drawn at once, so the tiles of cards already in the model exist as soon as the constructor
    // returns.
    render();
}

CardHealthWindow::~CardHealthWindow() {
    // The popovers and sheets write through the model: they go first, and
    // nothing draws while they go.
    delete redraw_;
    redraw_ = nullptr;
    // Left to QWidget's destructor, the children would go after the members, and thus after an
    // owned model they still refer to. Children that are not widgets, such as the timer, stay for
    // that destructor.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete child;
}

void CardHealthWindow::setNowSource(std::function<std::chrono::system_clock::time_point()> now) {
    now_ = std::move(now);
    model_->setNowSource(now_);
    model_->reload();
    render();
}

void CardHealthWindow::setFilter(CardHealthModel::Filter filter) {
    const auto& all = CardHealthModel::filters();
    const int id = static_cast<int>(std::find(all.begin(), all.end(), filter) - all.begin());
    // Checking a button from code does not emit idClicked, so this does not call itself again.
    if (QAbstractButton* b = filterGroup_->button(id)) b->setChecked(true);
    model_->setFilter(filter);
}

// Gives null for a card without a tile, for instance one filtered out or held back behind the
// older button.
CardTile* CardHealthWindow::tile(std::int64_t cardID) const {
    const auto it = tiles_.find(cardID);
    return it == tiles_.end() ? nullptr : it->second;
}

std::vector<CardTile*> CardHealthWindow::tiles() const {
    std::vector<CardTile*> out;
    // Goes by order_ because the map is sorted by card id, not by place on screen.
    for (std::int64_t id : order_) out.push_back(tiles_.at(id));
    return out;
}

void CardHealthWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Opened, it reads the cards once, showing what it had meanwhile.
    model_->reload();
}

void CardHealthWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Most small changes in width leave the tile width as it is, and then the grid needs no new
    // drawing.
    if (CardHealthView::tileWidth(body_->width()) != tileWidth_) render();
}

void CardHealthWindow::render() {
    const std::vector<CardHealthModel::Item> visible = model_->visible();
    count_->setText(QString::fromStdString(CardHealthView::countText(visible.size())));
    body_->setCurrentIndex(visible.empty() ? 0 : 1);
    // The window's own width stands in while the body has none yet.
    tileWidth_ = CardHealthView::tileWidth(body_->width() > 0 ? body_->width() : width());
    const std::size_t shown = CardHealthView::tileCount(visible.size(), model_->showAll());
    // One time for the whole pass, so the ages on all tiles agree with each other.
    const auto now = now_();

    // Keep the tiles of cards still shown, by id; make the new ones.
    std::map<std::int64_t, CardTile*> kept;
    order_.clear();
    for (std::size_t i = 0; i < shown; ++i) {
        const CardHealthModel::Item& item = visible[i];
        CardTile* t = nullptr;
        // A reused tile is taken out of tiles_, so what remains there after the loop belongs to
        // cards no longer shown. With tiles 1, 2, 3 and cards 2, 3, 4, tiles 2 and 3 are kept, 4
        // is made and 1 is left over.
        if (auto it = tiles_.find(item.card.id); it != tiles_.end()) {
            t = it->second;
            tiles_.erase(it);
        } else {
            t = new CardTile(*model_, item, tileWidth_, grid_);
            t->faceplate()->setGlyphPainter(glyph_);
            connect(t, &CardTile::clicked, this, [this](std::int64_t id) { select(id); });
        }
        // New tiles need this too, as their constructor does not take the time.
        t->update(item, tileWidth_, now);
        kept[item.card.id] = t;
        order_.push_back(item.card.id);
    }
    // Deleted from the event loop rather than here, so a tile whose own event handler led to this
    // call is not destroyed under it.
    for (auto& [id, t] : tiles_) t->deleteLater();
    tiles_ = std::move(kept);
    // Comes after both order_ and tiles_ are renewed, because it looks up every id of one in the
    // other.
    layoutTiles();

    if (const auto button = CardHealthView::olderButton(visible.size(), model_->showAll())) {
        older_->setText(QString::fromStdString(*button));
        older_->show();
    } else {
        older_->hide();
    }

    // The sheet follows the selected card, and closes when it is gone.
    if (sheet_) {
        if (!model_->selected()) {
            CardDetailSheet* closing = sheet_;
            // Cleared before close(), so that a dismissed() sent while closing no longer matches
            // in the handler set up by select() and the sheet is not handled there as the current
            // one.
            sheet_ = nullptr;
            closing->close();
            closing->deleteLater();
        } else {
            sheet_->refresh();
        }
    }
}

void CardHealthWindow::layoutTiles() {
    // Re-placing a tile in the grid keeps the widget and its open popover.
    for (std::size_t i = 0; i < order_.size(); ++i) {
        CardTile* t = tiles_.at(order_[i]);
        // Five tiles to a row: index 7 lands in row 1, column 2.
        const int r = static_cast<int>(i / 5), c = static_cast<int>(i % 5);
        int row = -1, col = -1, rs = 0, cs = 0;
        const int at = gridLayout_->indexOf(t);
        // A tile not yet in the grid keeps row and column at -1, which differs from any real
        // place, so it is added below.
        if (at >= 0) gridLayout_->getItemPosition(at, &row, &col, &rs, &cs);
        if (row != r || col != c) {
            if (at >= 0) gridLayout_->removeWidget(t);
            gridLayout_->addWidget(t, r, c, Qt::AlignTop | Qt::AlignLeft);
        }
        // A widget created under a parent that is already visible stays hidden until it is shown.
        t->show();
    }
    for (int c = 0; c < 5; ++c) {
        gridLayout_->setColumnMinimumWidth(c, tileWidth_);
        gridLayout_->setColumnStretch(c, 0);
    }
    // The column after the five takes up the spare width, which keeps the tiles together at the
    // left.
    gridLayout_->setColumnStretch(5, 1);
}

CardDetailSheet* CardHealthWindow::select(std::int64_t cardID, bool modal) {
    // When the model refuses the id, a sheet that is already open stays as it is.
    if (!model_->select(cardID)) return nullptr;
    // One sheet serves all cards: with one open, picking another card just refreshes it, and
    // `modal` then has no effect.
    if (!sheet_) {
        sheet_ = new CardDetailSheet(*model_, this);
        sheet_->setWindowFlag(Qt::Sheet);
        sheet_->setNow(now_);
        connect(sheet_, &CardDetailSheet::dismissed, this, [this, s = sheet_] {
            // The handler remembers its own sheet, so a late signal from an earlier one cannot
            // clear a newer sheet_. The sheet is the sender here, hence deleteLater() instead of
            // delete.
            if (sheet_ == s) {
                sheet_ = nullptr;
                s->deleteLater();
            }
            model_->deselect();
        });
        // Set before show(), since Qt does not apply a change of modality to a visible window.
        // show() returns at once, even for a modal sheet, so the caller gets the pointer while it
        // is open.
        sheet_->setWindowModality(modal ? Qt::WindowModal : Qt::NonModal);
        sheet_->show();
    }
    sheet_->refresh();
    return sheet_;
}

}  // namespace ferrow
