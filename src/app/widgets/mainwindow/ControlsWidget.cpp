/*
 * Builds the main window's control rows once and then only refreshes them: the constructor makes
 * and connects the widgets, and apply() writes each new state into them. Clicks and menu picks go
 * out through commands_ and leave the shown state to the next apply(); the pin, for one, does not
 * flip by itself. entries_ mirrors the drive menu's items by index, and applying_ marks the time
 * in which apply() itself is changing that menu. The right side is a stack of three pages, of
 * which apply() fills and shows the one the state names.
 */
#include "app/widgets/mainwindow/ControlsWidget.hpp"

#include <functional>

#include <QHBoxLayout>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QVBoxLayout>

#include "app/models/MainLayout.hpp"
#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"

namespace ferrow {

namespace {

QPushButton* smallButton(const QString& title, QWidget* parent) {
    auto* b = new QPushButton(title, parent);
    b->setFont(appFont(11));
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

// The cache-drive menu: as wide as its longest entry up to its maximum
// width, and the first part of its row to give way; narrower than its
// entry, the shown entry is shortened in the middle, where a folder's
// path can best spare it.
class StagingMenu : public QComboBox {
public:
    explicit StagingMenu(QWidget* parent) : QComboBox(parent) {}
    // The bound matters because the combo box's own hint follows its longest entry: with the
    // maximum of 360 set below, an entry that needs 500 pixels asks for 360, and one that needs
    // 200 still gets 200.
    QSize sizeHint() const override { return QComboBox::sizeHint().boundedTo(maximumSize()); }
    // Asked as the menu opens: the drives are checked again.
    std::function<void()> onOpen;
    void showPopup() override {
        // Runs before the list opens, so entries that change during the call are already in place
        // when it shows.
        if (onOpen) onOpen();
        QComboBox::showPopup();
    }

protected:
    // Draws the frame and arrow first, then the label with a shortened text. Only the option's
    // copy of the text is cut, so the item keeps its full entry and a pick, which goes by index,
    // is not affected.
    void paintEvent(QPaintEvent*) override {
        QStylePainter p(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        p.drawComplexControl(QStyle::CC_ComboBox, option);
        const QRect text = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        // Two pixels are held back from the edit field: a field 100 wide gets text of at most 98.
        option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideMiddle, text.width() - 2);
        p.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
};

}  // namespace

// A push button with a painted pin, filled while pinned.
class ControlsWidget::PinButton : public QPushButton {
public:
    explicit PinButton(QWidget* parent) : QPushButton(parent) { setFixedSize(30, 24); }
    void setPinned(bool pinned) {
        // apply() calls this on every refresh, so an unchanged value returns early and costs no
        // repaint.
        if (pinned == pinned_) return;
        pinned_ = pinned;
        update();
    }
    [[nodiscard]] bool pinned() const { return pinned_; }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPushButton::paintEvent(event);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink = toQColor(Theme::system::primaryText);
        // The origin moves to the button's centre and the axes turn by 45 degrees, so the pin
        // below is drawn as if upright: head from -7 to 0, bar across 0, needle down to 6. Turned,
        // the needle's tip lands about 4.2 pixels left of and below the centre.
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(45);
        p.setPen(QPen(ink, 1.2));
        p.setBrush(pinned_ ? ink : QColor(Qt::transparent));
        p.drawRoundedRect(QRectF(-3, -7, 6, 7), 1.5, 1.5);
        p.drawLine(QPointF(-5, 0), QPointF(5, 0));
        p.drawLine(QPointF(0, 0), QPointF(0, 6));
    }

private:
    bool pinned_ = false;
};

ControlsWidget::ControlsWidget(MainCommands& commands, QWidget* parent) : QWidget(parent), commands_(commands) {
    // The height is fixed whichever rows are showing; the stretch at the end of the layout takes
    // up what hidden parts give back.
    setFixedHeight(316);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    // The cache-drive row, ending in the action buttons.
    auto* driveRow = new QHBoxLayout;
    driveRow->setSpacing(10);
    driveRow->addWidget(makeLabel("Cache drive", appFont(Theme::TextStyle::body), Theme::system::secondaryText, this));
    auto* stagingMenu = new StagingMenu(this);
    staging_ = stagingMenu;
    staging_->setObjectName("stagingMenu");
    staging_->setMaximumWidth(360);
    staging_->setMinimumWidth(60);
    staging_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    staging_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    staging_->setToolTip(Controls::stagingTooltip);
    stagingMenu->onOpen = [this] {
        if (commands_.checkStaging) commands_.checkStaging();
    };
    QObject::connect(staging_, &QComboBox::activated, this, [this](int index) {
        // entries_ has to match the menu's items one for one, since the index is looked up there
        // and the command gets the entry as the state gave it. The guard drops signals raised
        // while apply() refills the menu, and an index outside the list, such as -1 for no item.
        if (applying_ || index < 0 || index >= static_cast<int>(entries_.size())) return;
        if (commands_.chooseStaging) commands_.chooseStaging(entries_[static_cast<std::size_t>(index)]);
    });
    // The menu takes its own width and the flexible space the rest: a
    // stretch on both would share the row between them and cut the menu.
    driveRow->addWidget(staging_);
    driveRow->addSpacing(12);
    driveRow->addStretch(1);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    snoozeLabel_ = makeLabel("", appFont(Theme::TextStyle::caption), Theme::system::secondaryText, this);
    adjustClock_ = new QPushButton("Adjust Clock", this);
    adjustClock_->setObjectName("adjustClock");
    adjustClock_->setToolTip(Controls::adjustClockTooltip);
    snooze_ = new QPushButton("Snooze", this);
    snooze_->setObjectName("snooze");
    pin_ = new PinButton(this);
    pin_->setObjectName("pin");
    auto* health = new QPushButton("Card Health", this);
    health->setObjectName("cardHealth");
    health->setToolTip(Controls::cardHealthTooltip);
    // The order here is the order on screen. Fixed policies hold these at their own size, so in a
    // narrow window the drive menu shrinks instead, down to its minimum of 60.
    for (QWidget* w : std::initializer_list<QWidget*>{snoozeLabel_, adjustClock_, snooze_, pin_, health}) {
        w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        actions->addWidget(w);
    }
    // Calling an empty std::function throws, so a command that was not set makes its button do
    // nothing. The command is read from commands_ at the click, not when the connection is made.
    const auto call = [](const std::function<void()>& f) {
        if (f) f();
    };
    QObject::connect(adjustClock_, &QPushButton::clicked, this, [this, call] { call(commands_.adjustClock); });
    QObject::connect(snooze_, &QPushButton::clicked, this, [this, call] { call(commands_.toggleSnooze); });
    QObject::connect(pin_, &QPushButton::clicked, this, [this, call] { call(commands_.togglePin); });
    QObject::connect(health, &QPushButton::clicked, this, [this, call] { call(commands_.openCardHealth); });
    driveRow->addLayout(actions);
    layout->addLayout(driveRow);

    notice_ = makeLabel("", appFont(Theme::TextStyle::caption), Theme::system::orange, this);
    layout->addWidget(notice_);

    // The caching row.
    auto* cachingRow = new QHBoxLayout;
    cachingRow->setSpacing(14);
    auto* state = new QHBoxLayout;
    state->setSpacing(6);
    auto* cachingLabel = makeLabel("Accelerated Caching", appFont(Theme::TextStyle::body), Theme::system::secondaryText, this);
    caching_ = makeLabel("", appFont(Theme::TextStyle::body), Theme::system::secondaryText, this);
    cachingLabel->setToolTip(Controls::cachingTooltip);
    caching_->setToolTip(Controls::cachingTooltip);
    state->addWidget(cachingLabel);
    state->addWidget(caching_);
    cachingRow->addLayout(state);
    auto* folder = smallButton("Show in File Manager", this);
    folder->setObjectName("showLocalFolder");
    QObject::connect(folder, &QPushButton::clicked, this, [this, call] { call(commands_.showLocalFolder); });
    cachingRow->addWidget(folder);
    delivery_ = smallButton("Delivery", this);
    delivery_->setObjectName("openDelivery");
    QObject::connect(delivery_, &QPushButton::clicked, this, [this, call] { call(commands_.openDelivery); });
    cachingRow->addWidget(delivery_);
    auto* card = new QHBoxLayout;
    card->setSpacing(6);
    sourceKind_ = makeLabel("", appFont(Theme::TextStyle::body), Theme::system::secondaryText, this);
    cardName_ = new ElidedLabel(Qt::ElideMiddle, this);
    cardName_->setFont(monoFont(Theme::pointSize(Theme::TextStyle::body)));
    card->addWidget(sourceKind_);
    card->addWidget(cardName_, 1);
    // The stretch gives the row's spare width to the card part, and within it to the name, so a
    // long name has as much room as possible before it is shortened.
    cachingRow->addLayout(card, 1);
    layout->addLayout(cachingRow);

    // The preview row.
    auto* previewRow = new QHBoxLayout;
    previewRow->setSpacing(0);
    preview_ = new PreviewBox(this);
    preview_->setFixedSize(int(MainLayout::previewWidth), int(PreviewRow::boxHeight));
    previewRow->addWidget(preview_, 0, Qt::AlignTop);
    previewRow->addStretch(1);
    // The fixed size keeps the row from shifting when pages of different content change places.
    // The inventory, added first, is the current page until apply() picks one.
    side_ = new QStackedWidget(this);
    side_->setFixedSize(int(MainLayout::panelWidth), int(MainLayout::panelHeight));
    inventory_ = new InventoryWidget(side_);
    status_ = new StatusPanelWidget(side_);
    dotsAndBadge_ = new QWidget(side_);
    auto* column = new QVBoxLayout(dotsAndBadge_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    dots_ = new LaneDotsWidget(dotsAndBadge_);
    clock_ = new ClockBadgeWidget(dotsAndBadge_);
    column->addWidget(dots_, 0, Qt::AlignRight);
    column->addWidget(clock_, 0, Qt::AlignRight);
    // Holds the dots and the clock at the top; with the dots hidden, the clock moves up into their
    // place.
    column->addStretch(1);
    side_->addWidget(inventory_);
    side_->addWidget(status_);
    side_->addWidget(dotsAndBadge_);
    previewRow->addWidget(side_, 0, Qt::AlignTop);
    layout->addLayout(previewRow);
    layout->addStretch(1);
}

void ControlsWidget::apply(const Controls::State& s, const SidePanelState& side) {
    applying_ = true;
    // The menu is refilled only when the list differs, so an ordinary refresh does not clear its
    // items, even while it is open.
    if (s.stagingEntries != entries_) {
        entries_ = s.stagingEntries;
        staging_->clear();
        for (const auto& e : entries_) staging_->addItem(qs(e));
    }
    // Selects by text, and the first match wins if entries repeat. A selection that is not in the
    // list changes nothing: after a refill the first entry stays current, otherwise the previous
    // one does.
    staging_->setCurrentText(qs(s.stagingSelection));
    applying_ = false;
    snoozeLabel_->setText(qs(s.snoozeLabel));
    // A hidden label gives up its space in the row, where an empty visible one would still leave a
    // gap.
    snoozeLabel_->setVisible(!s.snoozeLabel.empty());
    adjustClock_->setVisible(s.adjustClock);
    snooze_->setText(qs(s.snoozeButton));
    pin_->setPinned(s.pinned);
    pin_->setToolTip(qs(s.pinTooltip));
    notice_->setVisible(s.pilotNotice.has_value());
    notice_->setText(qs(s.pilotNotice.value_or("")));
    caching_->setText(qs(s.caching));
    setTextColor(caching_, s.cachingColor);
    delivery_->setVisible(s.deliveryButton.has_value());
    delivery_->setText(qs(s.deliveryButton.value_or("Delivery")));
    sourceKind_->setText(qs(s.sourceKind));
    cardName_->setText(qs(s.cardName));

    preview_->apply(side.preview);
    // Switched off, the box is transparent and takes no height; the side
    // panel keeps its place.
    preview_->setFixedHeight(side.preview.previewShown ? int(PreviewRow::boxHeight) : 0);
    // A page that is not chosen keeps its old content, so the chosen one is filled before it is
    // brought to the front. Pages are picked by pointer, which leaves the order they were added in
    // free to change.
    switch (side.preview.side) {
        case PreviewRow::Side::inventory:
            // Without an inventory in the state, the page still comes to the front with what it
            // last held.
            if (side.inventory) inventory_->apply(*side.inventory);
            side_->setCurrentWidget(inventory_);
            break;
        case PreviewRow::Side::statusPanel:
            status_->apply(side.rows, side.dots, side.pano, side.clock);
            side_->setCurrentWidget(status_);
            break;
        case PreviewRow::Side::dotsAndBadge:
            // Hides the dots alone; the clock badge on the same page is filled and shown either
            // way.
            dots_->setVisible(side.preview.laneDots);
            dots_->apply(side.dots);
            clock_->apply(side.clock);
            side_->setCurrentWidget(dotsAndBadge_);
            break;
    }
}

}  // namespace ferrow
