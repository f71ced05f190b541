/*
 * Shows the model's selected card in a scrolling dialog and lets the pilot correct, merge or
 * forget it. refresh() passes the selected item and the history read for it to
 * CardHealthView::detail, then builds the whole column of widgets anew from the answer. Edits go
 * the other way, straight to the model, and a failed save is told in a message box. What has to
 * outlast a rebuild, such as the typed brand and the chosen type, is held by the dialog and not by
 * the widgets. However the dialog ends, it passes through done(), which emits dismissed().
 */
#include "app/widgets/toolwindows/CardDetailSheet.hpp"

#include "app/widgets/dialogs/ButtonAccessKeys.hpp"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>

#include <algorithm>

#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"
#include "app/views/toolwindows/CardHealthView.hpp"
#include "app/widgets/toolwindows/CardFaceplateView.hpp"
#include "app/widgets/toolwindows/MergeCardsSheet.hpp"
#include "app/widgets/toolwindows/ToolWidgets.hpp"
#include "cards/health/CardHealthDB.hpp"

namespace ferrow {

namespace {

// Empties a layout and the layouts in it; their widgets are hidden now and
// deleted later.
void dropDetailRows(QLayout* layout) {
    // takeAt() hands the item over, so it is deleted here. A nested layout is its own item: it has
    // to be emptied before the delete, or its widgets would stay on screen as children of their
    // parent widget.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            // Deletion waits for the event loop, so a rebuild that starts in a signal of one of
            // these widgets doesn't destroy the sender while it is still running.
            w->deleteLater();
        }
        if (QLayout* inner = item->layout()) dropDetailRows(inner);
        delete item;
    }
}

QLabel* text(const std::string& value, QWidget* parent, Theme::TextStyle style,
             const ThemeColor& colour = Theme::system::primaryText, bool bold = false) {
    return ToolWidgets::label(value, parent, style, colour, bold);
}

}  // namespace

// Only the height is fixed; the width follows the layout, and the curve is worked out for the
// current size at each paint.
Sparkline::Sparkline(std::vector<double> values, QWidget* parent) : QWidget(parent), values_(std::move(values)) {
    setFixedHeight(44);
    setMinimumWidth(60);
}

void Sparkline::paintEvent(QPaintEvent*) {
    const auto points = CardHealthView::sparkline(values_, width(), height());
    // Guards front() below, which needs at least one point.
    if (points.empty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.moveTo(points.front().first, points.front().second);
    for (std::size_t i = 1; i < points.size(); ++i) path.lineTo(points[i].first, points[i].second);
    p.strokePath(path, QPen(toQColor(Theme::sky), 2));
}

// Builds the parts that stay for the dialog's life: the scroll area, the empty column and the
// close button. Everything in the column comes from refresh(), which is also called once here,
// last, because it needs column_ and content_ to exist.
CardDetailSheet::CardDetailSheet(CardHealthModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    setWindowTitle("Card");
    setMinimumSize(560, 420);
    resize(640, 640);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    content_ = new QWidget(scroll);
    scroll->setWidget(content_);
    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(22, 22, 22, 22);
    column_->setSpacing(14);

    // This button is in no layout. It floats over the scroll area as a child of the dialog, so it
    // stays in its corner while the content scrolls, and it has to be raised and placed by hand,
    // here and in resizeEvent().
    auto* close = new QToolButton(this);
    close->setAutoRaise(true);
    close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close->setIconSize(QSize(20, 20));
    close->setToolTip("Close (Esc)");
    close->setAccessibleName("Close");
    close->setFixedSize(24, 24);
    connect(close, &QToolButton::clicked, this, [this] { reject(); });
    close_ = close;
    close->raise();
    close->move(width() - 10 - close->width(), 10);
    refresh();
}

void CardDetailSheet::refresh() {
    // With no card selected the sheet keeps what it shows.
    if (!model_.selected()) return;
    // A copy, and `card` refers into it. Both end with this call, so the handlers connected below
    // capture the id, brand or title by value and never `card` itself.
    const CardHealthModel::Item item = *model_.selected();
    const CardRecord& card = item.card;
    // The card's history arrives from a reading in the background.
    const int detailsRead = model_.detailsRead();
    // All three must hold to skip the rebuild: an equal item, the same count of detail readings
    // and a column already filled. The count catches a history that arrives while the item itself
    // stays equal.
    if (shownItem_ && *shownItem_ == item && shownDetails_ == detailsRead && column_->count() > 0)
        return;  // nothing new: keep focus and typing
    shownItem_ = item;
    shownDetails_ = detailsRead;
    if (card.id != shownID_) {
        shownID_ = card.id;
        brandLoaded_ = false;
        typeChoice_.clear();
    }
    const auto& read = model_.detail();
    // The last reading may belong to another card. Until one for this card is there, the history
    // lists are empty and merging is disabled.
    const bool readFor = read && read->cardID == card.id;
    CardHealthView::DetailInput input{item, readFor ? read->sessions : std::vector<CardIngest>{},
                                      readFor ? read->names : std::vector<CardHealthDB::NameSeen>{},
                                      readFor ? read->smart : std::vector<CardHealthDB::SmartCheck>{}, typeChoice_};
    const CardHealthView::Detail d = CardHealthView::detail(input);
    if (!brandLoaded_ && d.overrides) {
        brandText_ = QString::fromStdString(card.brand);
        brandLoaded_ = true;
    }
    if (brand_) brandText_ = brand_->text();

    // Rebuild the column: what it held goes from the screen at once, at any
    // depth of its layouts.
    dropDetailRows(column_);
    // The old fields are about to be deleted, and the new card view may have no override form.
    // Null tells saveBrand() that there is no field to read.
    brand_ = nullptr;
    type_ = nullptr;

    auto* header = new QWidget(content_);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(18);
    auto* plate = new CardFaceplateView(CardFaceplate{card, item.level, 250}, nullptr, header);
    // The clock is optional; without one the faceplate isn't given a time.
    if (now_) plate->setNow(now_());
    headerRow->addWidget(plate, 0, Qt::AlignTop);
    auto* facts = new QVBoxLayout();
    facts->setSpacing(5);
    facts->addWidget(text(d.title, header, Theme::TextStyle::title2, Theme::system::primaryText, true));
    auto* why = text(d.why, header, Theme::TextStyle::body, d.whyColour);
    why->setWordWrap(true);
    facts->addWidget(why);
    auto* source = text(d.source, header, Theme::TextStyle::caption, d.sourceColour);
    source->setWordWrap(true);
    facts->addWidget(source);
    // The pilot's own brand and card type: a form of their own under the
    // header, across the sheet, so the brand field has room for what is
    // typed in it (beside the faceplate it was cut short). In a widget of
    // its own, so that rebuilding the column removes it whole.
    QWidget* overrides = nullptr;
    if (d.overrides) {
        overrides = new QWidget(content_);
        auto* form = new QGridLayout(overrides);
        form->setContentsMargins(0, 0, 0, 0);
        form->setHorizontalSpacing(8);
        form->setVerticalSpacing(6);
        form->addWidget(text("Brand", overrides, Theme::TextStyle::body, Theme::system::secondaryText), 0, 0,
                        Qt::AlignRight | Qt::AlignVCenter);
        brand_ = new QLineEdit(brandText_, overrides);
        brand_->setPlaceholderText("as printed on the card, e.g. Sony");
        // Room for the hint and a brand name as long, at most 320.
        brand_->setMinimumWidth(std::min(320, brand_->fontMetrics().horizontalAdvance(brand_->placeholderText()) + 24));
        // The minimum set above can't pass this limit: a hint 230 pixels wide asks for 254, and
        // one of 310 gets 320 instead of 334.
        brand_->setMaximumWidth(320);
        brand_->setToolTip("The computer reads who built the card (the maker). If it was sold under another name, type "
                           "that name here and it stays.");
        auto* save = new QPushButton("Save", overrides);
        save->setEnabled(CardHealthView::brandSaveEnabled(brandText_.toStdString(), card));
        // Runs at each keystroke: it keeps the typed text in the dialog for the next rebuild and
        // sets the Save button anew. The comparison is with the brand the card had when this form
        // was built, carried in a record that has no other field filled.
        connect(brand_, &QLineEdit::textChanged, this, [this, save, brand = card.brand](const QString& t) {
            brandText_ = t;
            CardRecord c;
            c.brand = brand;
            save->setEnabled(CardHealthView::brandSaveEnabled(t.toStdString(), c));
        });
        connect(brand_, &QLineEdit::returnPressed, this, [this] { saveBrand(); });
        connect(save, &QPushButton::clicked, this, [this] { saveBrand(); });
        auto* brandRow = new QHBoxLayout();
        brandRow->setSpacing(6);
        brandRow->addWidget(brand_, 1);
        brandRow->addWidget(save);
        form->addLayout(brandRow, 0, 1, Qt::AlignLeft);

        form->addWidget(text("Card type", overrides, Theme::TextStyle::body, Theme::system::secondaryText), 1, 0,
                        Qt::AlignRight | Qt::AlignVCenter);
        type_ = new QComboBox(overrides);
        type_->setMaximumWidth(300);
        type_->setToolTip("A microSD in an SD adapter looks like an SD card to the computer: pick the real type here and "
                          "it stays.");
        for (const auto& [value, title] : CardHealthView::typeChoices()) {
            type_->addItem(QString::fromStdString(title), QString::fromStdString(value));
            // The entry just added is the last one, so its index is the count less one.
            if (value == d.typeChoice) type_->setCurrentIndex(type_->count() - 1);
        }
        // activated comes only from the user's own pick, so selecting the current entry in the
        // loop above saves nothing.
        connect(type_, &QComboBox::activated, this, [this, id = card.id](int index) {
            typeChoice_ = type_->itemData(index).toString().toStdString();
            // Forgets what was shown, so that the next refresh() rebuilds the column even if the
            // model's item comes back equal, as it can when the save fails.
            shownItem_.reset();
            tellIfNotSaved(
                model_.setKind(id, typeChoice_ == "auto" ? std::nullopt : std::optional<std::string>(typeChoice_)));
        });
        form->addWidget(type_, 1, 1, Qt::AlignLeft);
        form->setColumnStretch(2, 1);
    }
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(3);
    int r = 0;
    for (const CardHealthView::Fact& f : d.facts) {
        auto* l = text(f.label, header, Theme::TextStyle::callout, Theme::system::secondaryText);
        grid->addWidget(l, r, 0, Qt::AlignRight | Qt::AlignTop);
        auto* v = text(f.value, header, Theme::TextStyle::callout);
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(v, r, 1, Qt::AlignLeft | Qt::AlignTop);
        ++r;
    }
    // The value column takes the spare width, which keeps the labels close to their values.
    grid->setColumnStretch(1, 1);
    facts->addLayout(grid);
    facts->addStretch(1);
    headerRow->addLayout(facts, 1);
    column_->addWidget(header);
    // Added after the header so that it sits below it, though it was built earlier; null when the
    // card view offers no overrides.
    if (overrides) column_->addWidget(overrides);

    // Adds a headline and one wrapped, selectable label for each line; with no lines the headline
    // is left out too. The title also decides the colour: "Your notes" is drawn in the primary
    // colour, other blocks in the secondary one.
    auto block = [&](const std::string& title, const std::vector<std::string>& lines, Theme::TextStyle style,
                     bool mono) {
        if (lines.empty()) return;
        column_->addWidget(text(title, content_, Theme::TextStyle::headline));
        for (const std::string& l : lines) {
            auto* label = text(l, content_, style, title == "Your notes" ? Theme::system::primaryText
                                                                          : Theme::system::secondaryText);
            if (mono) label->setFont(monoFont(Theme::pointSize(Theme::TextStyle::caption)));
            label->setWordWrap(true);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            column_->addWidget(label);
        }
    };
    block("Your notes", d.notes, Theme::TextStyle::body, false);
    block("Names and volumes", d.names, Theme::TextStyle::caption, true);
    block("S.M.A.R.T. history", d.smart, Theme::TextStyle::caption, false);
    // A line needs two points, so a single speed shows neither the headline nor the curve.
    if (d.speeds.size() >= 2) {
        column_->addWidget(text("Read speed (MB/s, oldest → newest)", content_, Theme::TextStyle::headline));
        column_->addWidget(new Sparkline(d.speeds, content_));
    }
    column_->addWidget(text(d.sessionsTitle, content_, Theme::TextStyle::headline));
    auto* sessions = new QGridLayout();
    sessions->setHorizontalSpacing(14);
    sessions->setVerticalSpacing(4);
    // Seven heads for the seven cells of a session; both loops below count to 7 and have to change
    // together with this list.
    const char* heads[] = {"When", "Took", "Videos", "Photos", "Size", "MB/s", "Result"};
    for (int c = 0; c < 7; ++c)
        sessions->addWidget(text(heads[c], content_, Theme::TextStyle::caption, Theme::system::secondaryText, true), 0,
                            c, Qt::AlignLeft);
    // Row 0 holds the heads, so session 0 goes to row 1. Only column 6, the result, can turn
    // orange, and it does so when the result isn't plain.
    for (std::size_t i = 0; i < d.sessions.size(); ++i)
        for (int c = 0; c < 7; ++c)
            sessions->addWidget(text(d.sessions[i].cells[c], content_, Theme::TextStyle::callout,
                                     c == 6 && !d.sessions[i].resultPlain ? Theme::system::orange
                                                                          : Theme::system::primaryText),
                                static_cast<int>(i) + 1, c, Qt::AlignLeft);
    // Column 7 holds nothing: it takes the spare width and keeps the seven real columns packed to
    // the left.
    sessions->setColumnStretch(7, 1);
    column_->addLayout(sessions);

    auto* actions = new QHBoxLayout();
    merge_ = new QPushButton("Merge duplicates…", content_);
    // Disabled until the history of this very card is read and says that it has something to
    // merge.
    merge_->setEnabled(readFor && read->mergeable);
    forget_ = new QPushButton("Forget this card…", content_);
    auto* doneButton = new QPushButton("Done", content_);
    doneButton->setDefault(true);
    actions->addWidget(merge_);
    actions->addWidget(forget_);
    actions->addStretch(1);
    actions->addWidget(doneButton);
    column_->addStretch(1);
    column_->addLayout(actions);
    connect(merge_, &QPushButton::clicked, this, [this] { openMerge(); });
    // exec() runs its own event loop, so the selection can change while the question is open;
    // forgetConfirmed() therefore looks it up again.
    connect(forget_, &QPushButton::clicked, this, [this, title = CardHealthView::forgetTitle(card)] {
        QMessageBox box(QMessageBox::Warning, QString::fromStdString(title), QString::fromStdString(title), QMessageBox::NoButton, this);
        box.setInformativeText(CardHealthView::forgetMessage);
        QPushButton* yes = box.addButton("Forget card history", QMessageBox::DestructiveRole);
        box.addButton(QMessageBox::Cancel);
        box.exec();
        // Cancel and Escape leave another button as the clicked one, and nothing is forgotten.
        if (box.clickedButton() == yes) forgetConfirmed();
    });
    connect(doneButton, &QPushButton::clicked, this, [this] { accept(); });
    // Alt and a button's underlined letter press it, as in the sheets; the
    // column built again gets its keys again.
    ButtonAccessKeys::give(this, this);
}

// Returns whether the save worked, so a caller can stop on failure. The box is opened without
// waiting for an answer: the call returns at once, and the box deletes itself when closed, which
// is why it is made on the heap.
bool CardDetailSheet::tellIfNotSaved(const Result<void>& saved) {
    if (saved) return true;
    auto* box = new QMessageBox(QMessageBox::Warning, "Card history not saved", "Card history not saved",
                                QMessageBox::Ok, this);
    box->setInformativeText(QString::fromStdString(saved.error().message));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return false;
}

void CardDetailSheet::saveBrand() {
    // Also covers a card without the override form, where brand_ is null.
    if (!model_.selected() || !brand_) return;
    tellIfNotSaved(model_.setBrand(model_.selected()->card.id, brand_->text().toStdString()));
}

// The step after the pilot's yes. If the model can't forget the card, the sheet stays open under
// the message; only a success closes it.
void CardDetailSheet::forgetConfirmed() {
    if (!model_.selected()) return;
    const std::int64_t id = model_.selected()->card.id;
    if (!tellIfNotSaved(model_.forget(id))) return;
    reject();
}

// Opens the merge sheet for the selected card and returns it, or null when none is selected. It is
// shown without blocking, so the outcome arrives through the callback; `modal` false leaves this
// dialog usable meanwhile.
MergeCardsSheet* CardDetailSheet::openMerge(bool modal) {
    if (!model_.selected()) return nullptr;
    // Noted before the merge, as the selection may be another by the time the callback runs.
    const std::int64_t own = model_.selected()->card.id;
    mergeSheet_ = new MergeCardsSheet(
        model_, model_.selected()->card,
        [this, own](std::int64_t survivor) {
            // Deleted later, because this runs as the merge sheet's own callback.
            if (mergeSheet_) mergeSheet_->deleteLater();
            mergeSheet_ = nullptr;
            model_.reload();
            // The card shown here was merged into another, so there is nothing left to show.
            // Opened for card 7, a survivor 3 closes the sheet, while a survivor 7 leaves it open
            // on the reloaded data.
            if (survivor != own) reject();
        },
        this);
    mergeSheet_->setWindowModality(modal ? Qt::WindowModal : Qt::NonModal);
    mergeSheet_->show();
    return mergeSheet_;
}

void CardDetailSheet::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (close_) {
        // Ten pixels from the top and right edges: in a dialog 640 wide, the 24-pixel button
        // stands at x = 606.
        close_->move(width() - 10 - close_->width(), 10);
        close_->raise();
    }
}

// accept(), reject() and the window's own close all come through here, so the signal needs no
// other place. It is emitted after the base call, when the dialog is already hidden and its result
// set.
void CardDetailSheet::done(int result) {
    QDialog::done(result);
    emit dismissed();
}

}  // namespace ferrow
