/*
 * Shows progress in one of three stacked pages: three step rows for a single lane, a scrolling
 * list of lane blocks, or the panorama render with its output files. PassesWidget::apply() picks
 * the page from the state's form and hands the data and the current time down to the widgets on
 * that page alone. Step rows and lane blocks are kept and reused, hidden when there is nothing for
 * them, while the file rows are rebuilt when the file list differs from the last one shown. Clicks
 * go back out through optional callbacks.
 */
#include "app/widgets/mainwindow/PassesWidget.hpp"

#include <QFileInfo>
#include <QPainter>
#include <QPushButton>

#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"

namespace ferrow {

namespace {

QFont titleFont(bool compact) {
    if (!compact) return appFont(Theme::TextStyle::headline);
    return appFont(Theme::TextStyle::subheadline, true);
}

}  // namespace

StepRowWidget::StepRowWidget(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    title_ = makeLabel("", titleFont(false), Theme::system::primaryText, this);
    bar_ = new ProgressLine(this);
    info_ = new ElidedLabel(Qt::ElideRight, this);
    info_->setFont(appFont(Theme::TextStyle::caption));
    info_->setColor(Theme::system::secondaryText);
    layout->addWidget(title_);
    layout->addWidget(bar_);
    layout->addWidget(info_);
}

void StepRowWidget::apply(const PassBars::StepRow& row, std::chrono::system_clock::time_point now) {
    // The font is changed only when the row switches between compact and full, or while no title
    // has been set. The test reads the old title, so it has to stay ahead of setText() below.
    if (row.compact != compact_ || title_->text().isEmpty()) {
        compact_ = row.compact;
        title_->setFont(titleFont(row.compact));
    }
    title_->setText(qs(row.title));
    bar_->set(row.fraction, row.indeterminate, row.tint, now);
    info_->setText(qs(row.info));
}

QString StepRowWidget::title() const { return title_->text(); }
QString StepRowWidget::info() const { return info_->text(); }

// The coloured circle in a block's header. It is declared in the header file and defined here, so
// its painting stays private to this source file.
class LaneBlockWidget::Dot : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(9, 9); }
    void set(const ThemeColor& color) {
        // An unchanged colour asks for no repaint, which matters because apply() runs again on
        // every redraw.
        if (color == color_) return;
        color_ = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(toQColor(color_));
        p.drawEllipse(QRectF(0, 0, 9, 9));
    }

private:
    ThemeColor color_;
};

LaneBlockWidget::LaneBlockWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("laneBlock");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 6);
    layout->setSpacing(4);
    auto* head = new QWidget(this);
    // The header keeps this height even when the "finished" label is hidden, so the steps below do
    // not shift.
    head->setFixedHeight(int(PassBars::blockHeaderHeight));
    auto* row = new QHBoxLayout(head);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    dot_ = new Dot(head);
    header_ = makeLabel("", monoFont(12, true), Theme::system::primaryText, head);
    finished_ = makeLabel("finished", appFont(Theme::TextStyle::caption), Theme::system::secondaryText, head);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    row->addWidget(header_, 0, Qt::AlignVCenter);
    row->addWidget(finished_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    layout->addWidget(head);
    // The three rows are made once and live as long as the block; apply() only fills, shows or
    // hides them.
    for (int i = 0; i < 3; ++i) {
        rows_.push_back(new StepRowWidget(this));
        rows_.back()->setObjectName("step");
        layout->addWidget(rows_.back());
    }
}

void LaneBlockWidget::apply(const PassBars::LaneBlock& block, std::chrono::system_clock::time_point now) {
    dot_->set(block.dot);
    header_->setText(qs(block.header));
    finished_->setVisible(block.finished);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // A block with two rows fills rows 0 and 1 and hides row 2. A hidden row keeps its old
        // text until it is shown and filled again.
        const bool shown = i < block.rows.size();
        rows_[i]->setVisible(shown);
        if (shown) rows_[i]->apply(block.rows[i], now);
    }
}

QString LaneBlockWidget::header() const { return header_->text(); }

PanoramaProgressWidget::PanoramaProgressWidget(QWidget* parent) : QWidget(parent) {
    setObjectName("renderProgress");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    start_ = new QPushButton("Render Full Resolution Projection", this);
    start_->setObjectName("renderFull");
    // This starts from the button's own palette, so the colour roles not named here stay as they
    // were.
    QPalette palette = start_->palette();
    palette.setColor(QPalette::Button, toQColor(Theme::sky));
    palette.setColor(QPalette::ButtonText, toQColor(Theme::system::white));
    start_->setPalette(palette);
    start_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // onStart is looked up at the click, so it can be set or replaced after construction, and a
    // click without one does nothing.
    QObject::connect(start_, &QPushButton::clicked, this, [this] {
        if (onStart) onStart();
    });
    layout->addWidget(start_);
    auto* block = new QVBoxLayout;
    block->setSpacing(4);
    title_ = makeLabel("", appFont(Theme::TextStyle::headline), Theme::system::primaryText, this);
    bar_ = new ProgressLine(this);
    status_ = new ElidedLabel(Qt::ElideRight, this);
    status_->setObjectName("renderStatus");
    status_->setFont(appFont(Theme::TextStyle::caption));
    status_->setColor(Theme::system::secondaryText);
    block->addWidget(title_);
    block->addWidget(bar_);
    block->addWidget(status_);
    layout->addLayout(block);
    files_ = new QVBoxLayout;
    files_->setSpacing(6);
    layout->addLayout(files_);
    layout->addStretch(1);
}

void PanoramaProgressWidget::apply(const PanoramaProgress::State& state, std::chrono::system_clock::time_point now) {
    start_->setVisible(state.startButton);
    title_->setText(qs(state.title));
    bar_->set(state.fraction, state.indeterminate, state.tint, now);
    status_->setText(qs(state.status));
    // Compared with the previous state before shown_ is replaced. While only the progress moves,
    // the file rows stay, so a button is not deleted and made anew under the pointer at each
    // redraw.
    if (state.files == shown_.files) {
        shown_ = state;
        return;
    }
    shown_ = state;
    // takeAt() returns null once the layout is empty, which ends the loop. Deleting the row widget
    // takes its label, buttons and their connections with it; the layout item is separate and is
    // deleted after its widget has been read from it.
    while (QLayoutItem* item = files_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& file : state.files) {
        auto* row = new QWidget(this);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        auto* path = new ElidedLabel(Qt::ElideMiddle, row);
        path->setFont(monoFont(10));
        path->setText(qs(file.text));
        path->setToolTip(qs(file.path));
        auto* open = new QPushButton(qs(file.openButton), row);
        auto* reveal = new QPushButton("Show in File Manager", row);
        for (QPushButton* b : {open, reveal}) {
            b->setFont(appFont(11));
            b->setEnabled(file.enabled);
        }
        // The path is copied into the handler because `file` belongs to the caller's state, which
        // may be gone by the time of the click.
        QObject::connect(open, &QPushButton::clicked, this, [this, p = file.path] {
            if (onOpen) onOpen(p);
        });
        QObject::connect(reveal, &QPushButton::clicked, this, [this, p = file.path] {
            if (onReveal) onReveal(p);
        });
        // The path alone has a stretch factor, so it takes the width the two buttons leave.
        h->addWidget(path, 1);
        h->addWidget(open);
        h->addWidget(reveal);
        files_->addWidget(row);
    }
}

// The pages are added in the order single lane, lane list, render. apply() selects them by the
// indices 0, 1 and 2, so a change of order here has to be made there too.
PassesWidget::PassesWidget(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_);

    auto* single = new QWidget(stack_);
    auto* singleLayout = new QVBoxLayout(single);
    singleLayout->setContentsMargins(0, 0, 0, 0);
    singleLayout->setSpacing(int(PassBars::stepSpacing));
    for (int i = 0; i < 3; ++i) {
        single_.push_back(new StepRowWidget(single));
        singleLayout->addWidget(single_.back());
    }
    singleLayout->addStretch(1);
    stack_->addWidget(single);

    scroll_ = new QScrollArea(stack_);
    scroll_->setObjectName("laneList");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // More lanes than the screen has room for scroll, and a scroll bar then
    // shows that there is more below: a block cut at the bottom edge is
    // never all the pilot sees of it.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The list follows the width of the viewport, which it needs because the horizontal scroll bar
    // is off.
    scroll_->setWidgetResizable(true);
    auto* list = new QWidget(scroll_);
    list->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    blockLayout_ = new QVBoxLayout(list);
    blockLayout_->setContentsMargins(0, 0, 0, 0);
    blockLayout_->setSpacing(int(PassBars::blockSpacing));
    // This stretch stays last and pushes the blocks to the top; apply() inserts new blocks ahead
    // of it.
    blockLayout_->addStretch(1);
    // The list already has its layout at this point: Qt requires that before setWidget(), or the
    // contents would not be visible. The scroll area now owns the list.
    scroll_->setWidget(list);
    stack_->addWidget(scroll_);

    render_ = new PanoramaProgressWidget(stack_);
    stack_->addWidget(render_);
}

void PassesWidget::apply(const PassBars::State& state, const PanoramaProgress::State& render,
                         std::chrono::system_clock::time_point now) {
    form_ = state.form;
    switch (state.form) {
        case PassBars::Form::single:
            stack_->setCurrentIndex(0);
            // The loop stops at the shorter of the two lists, so neither is read past its end.
            for (std::size_t i = 0; i < single_.size() && i < state.single.size(); ++i) single_[i]->apply(state.single[i], now);
            break;
        case PassBars::Form::laneList:
            stack_->setCurrentIndex(1);
            // Blocks are added as lanes appear and are not deleted when lanes go.
            while (blocks_.size() < state.blocks.size()) {
                blocks_.push_back(new LaneBlockWidget(scroll_->widget()));
                // The new block is already counted in blocks_, so with two blocks present the
                // third goes in at index 2, where the stretch was, and the stretch moves to index
                // 3.
                blockLayout_->insertWidget(static_cast<int>(blocks_.size()) - 1, blocks_.back());
            }
            for (std::size_t i = 0; i < blocks_.size(); ++i) {
                // Going from five lanes to three hides the last two blocks, which are shown again
                // if the lanes return.
                const bool shown = i < state.blocks.size();
                blocks_[i]->setVisible(shown);
                if (shown) blocks_[i]->apply(state.blocks[i], now);
            }
            break;
        case PassBars::Form::renderProgress:
            stack_->setCurrentIndex(2);
            render_->apply(render, now);
            break;
    }
}

}  // namespace ferrow
