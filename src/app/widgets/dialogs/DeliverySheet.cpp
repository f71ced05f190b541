/*
 * Lists the copies still waiting for delivery and lets the pilot mark one as delivered after a
 * second question. reread() loads the list into DeliveryState, and refresh() builds the rows and
 * the red question box from that state. A row's button only notes the copy in `confirming`;
 * confirmDelivered() acts on it once the question is answered with yes. Everything outside the
 * sheet is reached through the model's actions, which are tested before use.
 */
#include "app/widgets/dialogs/DeliverySheet.hpp"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/owner/AppModel.hpp"
#include "app/models/SheetsModel.hpp"

namespace ferrow {

DeliverySheet::DeliverySheet(AppModel& model, const FirstRunDialog&, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(sheetTitle("Delivery", this));
    summary_ = sheetCaption("", Theme::system::secondaryText, this);
    summary_->setObjectName("summary");
    layout->addWidget(summary_);

    list_ = new QScrollArea(this);
    list_->setObjectName("list");
    list_->setWidgetResizable(true);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget(list_);
    rows_ = new QVBoxLayout(inner);
    rows_->setContentsMargins(4, 4, 4, 4);
    rows_->setSpacing(6);
    list_->setWidget(inner);
    layout->addWidget(list_);

    confirmBox_ = new TintedBox(Theme::system::red.withOpacity(0.12), 8, 8, this);
    confirmBox_->setObjectName("confirmation");
    auto* box = new QVBoxLayout(confirmBox_);
    box->setContentsMargins(8, 8, 8, 8);
    box->setSpacing(6);
    question_ = sheetLabel("", Theme::TextStyle::headline, true, Theme::system::primaryText, confirmBox_);
    detail_ = sheetCaption("", Theme::system::primaryText, confirmBox_);
    box->addWidget(question_);
    box->addWidget(detail_);
    auto* answer = new QHBoxLayout;
    auto* keep = sheetButton("Keep it", false, Theme::sky, confirmBox_);
    auto* yes = sheetButton("Yes, it was delivered", true, Theme::system::red, confirmBox_);
    answer->addWidget(keep);
    answer->addStretch(1);
    answer->addWidget(yes);
    box->addLayout(answer);
    layout->addWidget(confirmBox_);
    connect(keep, &QPushButton::clicked, this, [this] {
        // Only the pending question is dropped; the copy stays in the list.
        state_.confirming.reset();
        refresh();
    });
    connect(yes, &QPushButton::clicked, this, &DeliverySheet::confirmDelivered);

    message_ = sheetCaption("", Theme::system::orange, this);
    message_->setObjectName("message");
    layout->addWidget(message_);

    auto* buttons = trailingButtonRow();
    auto* close = sheetButton("Close", false, Theme::sky, this);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    // Escape belongs to Close even while the red question is open, so it leaves the sheet without
    // confirming anything.
    bindKey(this, close, QKeySequence(Qt::Key_Escape));
    connect(close, &QPushButton::clicked, this, [this] { model_.sheets().closeFirstRun(); });
    // The keys start on "Close": the sheet opens to be read, and Tab
    // reaches each copy's buttons from there.
    setFocusProxy(close);

    reread();
}

void DeliverySheet::reread() {
    const auto& actions = model_.sheets().actions();
    // Without a delivery store the list is simply empty.
    state_.items = actions.delivery ? actions.delivery->pending() : std::vector<PendingDelivery>{};
    if (actions.refreshDelivery) actions.refreshDelivery();
    refresh();
}

void DeliverySheet::confirmDelivered() {
    const auto& actions = model_.sheets().actions();
    // Does nothing unless a copy was picked first, so a stray call cannot confirm one.
    if (!actions.delivery || !state_.confirming) return;
    // Holds the local repository's path when one is set, and stays empty otherwise.
    std::vector<std::filesystem::path> areas;
    if (actions.localRepoSettings) {
        if (const auto path = actions.localRepoSettings().path) areas.emplace_back(*path);
    }
    // The system trash stands in when the actions bring none of their own.
    state_.confirmDelivered(*actions.delivery, areas, actions.trash ? actions.trash : DeliveryPending::systemTrash());
    if (actions.refreshDelivery) actions.refreshDelivery();
    // The store is not read again here: the rows show what the state holds after the confirmation.
    refresh();
}

void DeliverySheet::refresh() {
    summary_->setText(QString::fromStdString(state_.summary()));

    // All rows are built anew on each refresh, so nothing may keep a pointer to a row or its
    // buttons.
    clearLayout(rows_);
    for (const auto& item : state_.items) {
        // Made without a parent; adding it to the layout below hands it to the list's inner
        // widget, which then owns it.
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(10);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(
            sheetLabel(DeliveryState::firstLine(item), Theme::TextStyle::body, false, Theme::system::primaryText, row, false));
        texts->addWidget(sheetLabel(DeliveryState::secondLine(item), Theme::TextStyle::caption, false,
                                    Theme::system::secondaryText, row, false));
        h->addLayout(texts);
        h->addStretch(1);
        auto* show = sheetButton("Show", false, Theme::sky, row);
        auto* delivered = sheetButton("Delivered\u2026", false, Theme::sky, row);
        // The id makes the name unique to the copy: id 7 gives "delivered:7".
        delivered->setObjectName(QString::fromStdString("delivered:" + std::to_string(item.id)));
        makeSmall(show);
        makeSmall(delivered);
        h->addWidget(show, 0, Qt::AlignTop);
        h->addWidget(delivered, 0, Qt::AlignTop);
        // The path is copied into the handler, as the list it comes from can be replaced while the
        // row is still there.
        connect(show, &QPushButton::clicked, this, [this, path = item.path] {
            if (model_.sheets().actions().reveal) model_.sheets().actions().reveal(path);
        });
        connect(delivered, &QPushButton::clicked, this, [this, item] {
            // Noted before the refresh, which clears the rows, this button's own among them. The
            // handler holds its own copy of the item.
            state_.confirming = item;
            refresh();
        });
        rows_->addWidget(row);
    }
    // The stretch is an item of the layout like the rows, so it is added again after each
    // clearing; it keeps a short list at the top.
    rows_->addStretch(1);
    list_->setVisible(state_.showsList());
    list_->setFixedHeight(state_.listHeight());

    // The box shows only while a copy waits for its answer, so resetting `confirming` is enough to
    // hide it.
    confirmBox_->setVisible(state_.confirming.has_value());
    question_->setText(QString::fromStdString(state_.question()));
    detail_->setText(QString::fromStdString(state_.questionDetail()));
    message_->setText(QString::fromStdString(state_.message));
    message_->setVisible(!state_.message.empty());
}

}  // namespace ferrow
