/*
 * Shows the fleet registry as a table of units, a form for the selected one and a sheet for adding
 * keys. What is on screen is drawn from RegistryModel, by render() for the whole window or
 * renderDetail() for the form alone. User input goes to the model, and a listener on its changes
 * draws the result. Form edits pass through typeDraft(), which alters the model's draft only; Save
 * then asks the model to store it. Two flags steer this: rendering_ silences signals caused by
 * filling widgets, and drafting_ limits a redraw to the form.
 */
#include "app/widgets/toolwindows/RegistryWindow.hpp"

#include "app/widgets/dialogs/ButtonAccessKeys.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"
#include "app/views/toolwindows/RegistryView.hpp"
#include "app/widgets/toolwindows/ToolWidgets.hpp"
#include "identity/FAANumber.hpp"

namespace ferrow {

namespace {

using ToolWidgets::divider;
using ToolWidgets::label;
using ToolWidgets::segments;

// QLineEdit::setText() moves the cursor to the end and clears the undo history. Typing leads back
// here through the draft, so writing an equal text would throw the cursor out of the middle of a
// word; such a text is skipped.
void setText(QLineEdit* field, const std::string& text) {
    const QString value = QString::fromStdString(text);
    if (field->text() != value) field->setText(value);
}

}  // namespace

// ---- add-key sheet -------------------------------------------------------------

AddKeySheet::AddKeySheet(RegistryModel& model, QWidget* parent) : QDialog(parent), model_(model) {
    setWindowTitle("Add a key");
    setFixedWidth(440);
    const FleetUnitRow* unit = model_.selected();
    // The new key starts in the unit's own lane. With no unit selected it starts in "pilot".
    lane_ = unit ? unit->lane : "pilot";
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(10);
    column->addWidget(label(QString::fromStdString(RegistryView::addKeyTitle(model_)), this,
                            Theme::TextStyle::headline));
    auto* explanation =
        label("A serial number, sensor-module code or encoder name that should identify this unit.", this,
              Theme::TextStyle::caption, Theme::system::secondaryText);
    explanation->setWordWrap(true);
    column->addWidget(explanation);
    key_ = new QLineEdit(this);
    key_->setPlaceholderText("Key (serial / module code / encoder)");
    desc_ = new QLineEdit(this);
    desc_->setPlaceholderText("Description");
    column->addWidget(key_);
    column->addWidget(desc_);
    auto* laneRow = new QHBoxLayout();
    laneRow->setSpacing(0);
    laneRow->addWidget(label("Lane", this));
    laneRow->addSpacing(8);
    // The button ids are positions in RegistryView::lanes(), both for the preselection and for the
    // click handler below.
    QButtonGroup* lanes = segments(this, laneRow, RegistryView::lanes());
    laneRow->addStretch(1);
    for (std::size_t i = 0; i < RegistryView::lanes().size(); ++i)
        if (RegistryView::lanes()[i] == lane_) lanes->button(static_cast<int>(i))->setChecked(true);
    // idClicked comes from clicks only, so the setChecked() above does not pass through here.
    // lane_ holds the answer that Add key hands over.
    connect(lanes, &QButtonGroup::idClicked, this,
            [this](int id) { lane_ = RegistryView::lanes().at(static_cast<std::size_t>(id)); });
    column->addLayout(laneRow);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton("Cancel", this);
    add_ = new QPushButton("Add key", this);
    add_->setDefault(true);
    // The fields start empty and update() runs only when one of them changes, so the first state
    // has to be set by hand.
    add_->setEnabled(false);
    buttons->addWidget(cancel);
    buttons->addWidget(add_);
    column->addLayout(buttons);
    // The view decides from both texts whether a key may be added; the same check hangs on both
    // fields, so either one can enable or disable the button.
    auto update = [this] {
        add_->setEnabled(RegistryView::addKeyEnabled(key_->text().toStdString(), desc_->text().toStdString()));
    };
    connect(key_, &QLineEdit::textChanged, this, update);
    connect(desc_, &QLineEdit::textChanged, this, update);
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(add_, &QPushButton::clicked, this, [this] {
        if (!add_->isEnabled()) return;
        // The key is handed over before accept(), which closes the sheet and, when openAddKey()
        // made it, leads to its deletion.
        model_.addKey(key_->text().toStdString(), desc_->text().toStdString(), lane_);
        accept();
    });
    ButtonAccessKeys::give(this, this);
}

// ---- window ------------------------------------------------------------------

RegistryModel::FileChooser RegistryWindow::fileDialogs(QWidget* parent) {
    // Packs the two file dialogs as plain functions, so the model can ask for a path without
    // knowing about widgets. Both keep the parent pointer, so they must not be called after that
    // widget is gone.
    RegistryModel::FileChooser files;
    files.open = [parent](const std::string& message) -> std::optional<std::filesystem::path> {
        const QString chosen = QFileDialog::getOpenFileName(parent, QString::fromStdString(message));
        // Qt returns an empty name when the dialog is cancelled; the model gets that as no path.
        if (chosen.isEmpty()) return std::nullopt;
        return std::filesystem::path(chosen.toStdString());
    };
    files.save = [parent](const std::string& suggested,
                          const std::string& message) -> std::optional<std::filesystem::path> {
        // The message becomes the dialog's title and the suggested name its starting file.
        const QString chosen = QFileDialog::getSaveFileName(parent, QString::fromStdString(message),
                                                            QString::fromStdString(suggested));
        if (chosen.isEmpty()) return std::nullopt;
        return std::filesystem::path(chosen.toStdString());
    };
    return files;
}

// Builds the top bar, the splitter with table and form, and the bottom bar, then connects them,
// listens to the model and draws once. The first render() must stay after the building and after
// now_ is set, because it fills all these widgets and works out expiry texts from the clock.
RegistryWindow::RegistryWindow(RegistryModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setWindowTitle("Fleet Registry");
    setMinimumSize(960, 560);
    resize(1060, 680);
    now_ = [] { return std::chrono::system_clock::now(); };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Top bar.
    auto* top = new QWidget(this);
    auto* topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(10, 10, 10, 10);
    auto* filterBox = new QWidget(top);
    filterBox->setMaximumWidth(460);
    auto* filterRow = new QHBoxLayout(filterBox);
    filterRow->setContentsMargins(0, 0, 0, 0);
    filterRow->setSpacing(0);
    // The labels are made with a count of 0 for now; render() writes the real number of retired
    // units into them.
    filters_ = segments(filterBox, filterRow, RegistryView::filterLabels(0));
    topRow->addWidget(filterBox);
    topRow->addStretch(1);
    search_ = new QLineEdit(top);
    search_->setPlaceholderText("Search name, key or FAA number");
    search_->setFixedWidth(240);
    topRow->addWidget(search_);
    column->addWidget(top);
    column->addWidget(divider(this));

    // Table and detail pane.
    auto* split = new QSplitter(Qt::Horizontal, this);
    table_ = new QTableWidget(0, 5, split);
    table_->setHorizontalHeaderLabels({"Name", "Unit", "Lane", "FAA number", "Registration"});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->setShowGrid(false);
    table_->setMinimumWidth(420);
    // The widths add up to 500, a little under the 520 the splitter gives this side; the last
    // column takes what is left over.
    const int widths[] = {150, 58, 92, 100, 100};
    for (int c = 0; c < 5; ++c) table_->setColumnWidth(c, widths[c]);
    table_->horizontalHeader()->setStretchLastSection(true);
    split->addWidget(table_);
    detail_ = new QStackedWidget(split);
    detail_->setMinimumWidth(400);
    auto* none = label("Choose a unit", detail_, Theme::TextStyle::body, Theme::system::secondaryText);
    none->setAlignment(Qt::AlignCenter);
    // Page 0 of the stack. buildDetail() adds the form right after it as page 1, and
    // renderDetail() picks between them by these numbers.
    detail_->addWidget(none);
    buildDetail();
    split->addWidget(detail_);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    // Together 1060, the window's starting width.
    split->setSizes({520, 540});
    column->addWidget(split, 1);
    column->addWidget(divider(this));

    // Bottom bar.
    auto* bottom = new QWidget(this);
    auto* bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(8, 8, 8, 8);
    bottomRow->setSpacing(8);
    status_ = label("", bottom, Theme::TextStyle::caption, Theme::system::secondaryText);
    bottomRow->addWidget(status_);
    bottomRow->addStretch(1);
    share_ = new QCheckBox("Share my fleet", bottom);
    share_->setFont(appFont(Theme::TextStyle::caption));
    share_->setToolTip("Copies this registry to your own destination folder so your other computers (and tools such as "
                       "Valdrisk's) can use it. Off = nothing leaves this computer.");
    bottomRow->addWidget(share_);
    auto* importButton = new QPushButton("Import…", bottom);
    auto* exportButton = new QPushButton("Export…", bottom);
    for (QPushButton* b : {importButton, exportButton}) {
        b->setFont(appFont(Theme::TextStyle::callout));
        bottomRow->addWidget(b);
    }
    message_ = label("", bottom, Theme::TextStyle::caption, Theme::sky);
    message_->setWordWrap(true);
    message_->setMaximumWidth(360);
    // Room for two lines of text and 2 points more; the rest of a longer message is cut off
    // instead of making the bar taller.
    message_->setMaximumHeight(2 * message_->fontMetrics().lineSpacing() + 2);
    bottomRow->addWidget(message_);
    column->addWidget(bottom);

    connect(filters_, &QButtonGroup::idClicked, this, [this](int id) {
        // The button's position is cast straight to the enum, so RegistryView::filterLabels() has
        // to list the filters in the order of RegistryModel::Filter. render() relies on the same
        // match in the other direction.
        model_.setFilter(static_cast<RegistryModel::Filter>(id));
    });
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        model_.setSearch(text.toStdString());
    });
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] {
        // renderTable() clears and restores the selection itself. Without this check those steps
        // would be taken for the user's choice and start another render() inside the first.
        if (rendering_) return;
        const auto rows = table_->selectionModel()->selectedRows();
        // Losing the selection leaves the model's chosen unit as it is; only picking a row changes
        // it.
        if (rows.isEmpty()) return;
        // Column 1 holds the unit's id, by which the model selects. If the columns are ever
        // reordered, this index has to move with them.
        const QTableWidgetItem* item = table_->item(rows.front().row(), 1);
        if (item) model_.select(item->text().toStdString());
        render();
    });
    // Uses clicked, not toggled: render() sets the box from the model, and that must not come back
    // as a change by the user.
    connect(share_, &QCheckBox::clicked, this, [this](bool on) {
        model_.setShare(on);
        render();
    });
    connect(importButton, &QPushButton::clicked, this, [this] {
        model_.importFile();
        render();
    });
    connect(exportButton, &QPushButton::clicked, this, [this] {
        model_.exportFile();
        render();
    });
    // A change of the draft redraws the form only: the table keeps its rows
    // and scroll position while the pilot types.
    listening_ = model_.changes().listen([this] { drafting_ ? renderDetail() : render(); });
    // Shows what the model already holds; later changes come through the listener above.
    render();
    // Alt and a button's underlined letter press it, as in the sheets.
    ButtonAccessKeys::give(this, this);
}

// Makes the form's widgets once and connects them, without values: renderDetail() fills them for
// whichever unit is selected. Must run after the "Choose a unit" page has been added, so that the
// form becomes page 1.
void RegistryWindow::buildDetail() {
    auto* scroll = new QScrollArea(detail_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With the bar always there, the form keeps its width when a longer key list makes it scroll.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* pane = new QWidget(scroll);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(14);

    // Header.
    auto* header = new QHBoxLayout();
    auto* titles = new QVBoxLayout();
    name_ = label("", pane, Theme::TextStyle::title2, Theme::system::primaryText, true);
    subtitle_ = label("", pane, Theme::TextStyle::body, Theme::system::secondaryText);
    titles->addWidget(name_);
    titles->addWidget(subtitle_);
    header->addLayout(titles);
    header->addStretch(1);
    retire_ = new QPushButton("Retire", pane);
    header->addWidget(retire_, 0, Qt::AlignTop);
    column->addLayout(header);

    // Lane.
    auto* laneBox = new QGroupBox("Where its footage goes", pane);
    auto* laneRow = new QHBoxLayout(laneBox);
    laneRow->setContentsMargins(4, 4, 4, 4);
    laneRow->setSpacing(0);
    laneRow->addWidget(label("Lane", laneBox));
    laneRow->addSpacing(8);
    lanes_ = segments(laneBox, laneRow, RegistryView::lanes());
    laneRow->addStretch(1);
    column->addWidget(laneBox);

    // FAA registration.
    auto* faaBox = new QGroupBox("FAA registration", pane);
    auto* faa = new QVBoxLayout(faaBox);
    faa->setContentsMargins(4, 4, 4, 4);
    faa->setSpacing(8);
    proposalRow_ = new QWidget(faaBox);
    auto* proposalLine = new QHBoxLayout(proposalRow_);
    proposalLine->setContentsMargins(0, 0, 0, 0);
    proposal_ = label("", proposalRow_, Theme::TextStyle::caption);
    auto* useIt = new QPushButton("Use it", proposalRow_);
    proposalLine->addWidget(proposal_);
    proposalLine->addWidget(useIt);
    proposalLine->addStretch(1);
    faa->addWidget(proposalRow_);
    // Adds a labelled line to the given layout and returns its edit field. It captures by
    // reference, which is fine because it is only called inside this function. The label width of
    // 130 is repeated for the registrant row so that the fields line up.
    auto field = [&](QBoxLayout* into, QWidget* parent, const char* title, const char* placeholder) {
        auto* row = new QHBoxLayout();
        auto* l = label(title, parent, Theme::TextStyle::callout);
        l->setFixedWidth(130);
        row->addWidget(l);
        auto* edit = new QLineEdit(parent);
        edit->setPlaceholderText(placeholder);
        row->addWidget(edit, 1);
        into->addLayout(row);
        return edit;
    };
    faa_ = field(faa, faaBox, "Registration number", "FA3ABC1234");
    expires_ = field(faa, faaBox, "Expires", "2029-11-01");
    problem_ = label("", faaBox, Theme::TextStyle::caption, Theme::system::red);
    problem_->setWordWrap(true);
    faa->addWidget(problem_);
    auto* threeYears = new QHBoxLayout();
    auto* threeButton = new QPushButton("3 years from today", faaBox);
    expiry_ = label("", faaBox, Theme::TextStyle::caption);
    threeYears->addWidget(threeButton);
    threeYears->addWidget(expiry_);
    threeYears->addStretch(1);
    faa->addLayout(threeYears);
    auto* registrantRow = new QHBoxLayout();
    auto* registrantLabel = label("Registrant", faaBox, Theme::TextStyle::callout);
    registrantLabel->setFixedWidth(130);
    // The entries pair a visible text with the value kept in the draft, so "Part 107" is stored as
    // "part107". The first entry also serves for a stored value that matches none of them.
    registrant_ = new QComboBox(faaBox);
    registrant_->addItem("—", "");
    registrant_->addItem("Part 107", "part107");
    registrant_->addItem("Recreational", "recreational");
    registrantRow->addWidget(registrantLabel);
    registrantRow->addWidget(registrant_);
    registrantRow->addStretch(1);
    faa->addLayout(registrantRow);
    remoteID_ = field(faa, faaBox, "Remote ID serial", "broadcast serial or module");
    weight_ = field(faa, faaBox, "Weight class", "e.g. under 250 g");
    approval_ = field(faa, faaBox, "Approval notes", "declaration of compliance reference");
    auto* links = new QHBoxLayout();
    auto* droneZone = new QPushButton("Open FAA DroneZone", faaBox);
    auto* remoteList = new QPushButton("FAA Remote ID list", faaBox);
    links->addWidget(droneZone);
    links->addWidget(remoteList);
    links->addStretch(1);
    faa->addLayout(links);
    auto* note = label("The FAA offers no public lookup, so registration details are entered by hand; Ferrow checks "
                       "the format and watches the expiry.",
                       faaBox, Theme::TextStyle::caption2, Theme::system::secondaryText);
    note->setWordWrap(true);
    faa->addWidget(note);
    column->addWidget(faaBox);

    // Notes.
    auto* notesBox = new QGroupBox("Notes", pane);
    auto* notesColumn = new QVBoxLayout(notesBox);
    notesColumn->setContentsMargins(4, 4, 4, 4);
    notes_ = new QPlainTextEdit(notesBox);
    notes_->setPlaceholderText("Repairs, who flies it…");
    // The notes field may be two to five lines high, with 12 points added for its borders. At a
    // line spacing of 16 that is between 44 and 92.
    const int lineHeight = notes_->fontMetrics().lineSpacing();
    notes_->setMinimumHeight(2 * lineHeight + 12);
    notes_->setMaximumHeight(5 * lineHeight + 12);
    notesColumn->addWidget(notes_);
    column->addWidget(notesBox);

    // Save, Revert.
    auto* buttons = new QHBoxLayout();
    save_ = new QPushButton("Save", pane);
    // Qt lets Enter press a default button only inside a QDialog. This window is a plain widget,
    // so keyPressEvent() does that part.
    save_->setDefault(true);
    revert_ = new QPushButton("Revert", pane);
    buttons->addWidget(save_);
    buttons->addWidget(revert_);
    buttons->addStretch(1);
    column->addLayout(buttons);

    // Keys.
    auto* keysBox = new QGroupBox(pane);
    keysTitle_ = nullptr;
    auto* keysColumn = new QVBoxLayout(keysBox);
    keysColumn->setContentsMargins(4, 4, 4, 4);
    keysColumn->setSpacing(4);
    // Holds nothing but the key lines, so renderDetail() can throw away all its children while the
    // Add a key button beside it stays.
    keys_ = new QWidget(keysBox);
    keysColumn->addWidget(keys_);
    auto* addKey = new QPushButton("Add a key…", keysBox);
    keysColumn->addSpacing(4);
    keysColumn->addWidget(addKey, 0, Qt::AlignLeft);
    column->addWidget(keysBox);
    // The group's title contains the number of keys and changes with the unit. renderDetail()
    // finds the group through this property, and must read it as the QObject* stored here.
    keys_->setProperty("box", QVariant::fromValue(static_cast<QObject*>(keysBox)));
    column->addStretch(1);
    scroll->setWidget(pane);
    detail_->addWidget(scroll);

    // Edits change the draft only.
    auto bind = [this](QLineEdit* edit, std::string RegistryModel::Draft::* member) {
        // textEdited fires for the user's typing only, not for setText(), so these fields need no
        // rendering_ check. The member pointer tells which part of the draft the field belongs to.
        connect(edit, &QLineEdit::textEdited, this, [this, member](const QString& text) {
            typeDraft([&](RegistryModel::Draft& typed) { typed.*member = text.toStdString(); });
        });
    };
    bind(faa_, &RegistryModel::Draft::faa);
    bind(expires_, &RegistryModel::Draft::expires);
    bind(remoteID_, &RegistryModel::Draft::remoteID);
    bind(weight_, &RegistryModel::Draft::weight);
    bind(approval_, &RegistryModel::Draft::approval);
    connect(notes_, &QPlainTextEdit::textChanged, this, [this] {
        // QPlainTextEdit reports setPlainText() through this same signal, so a change made by
        // renderDetail() has to be told apart from typing.
        if (rendering_) return;
        typeDraft([&](RegistryModel::Draft& typed) { typed.notes = notes_->toPlainText().toStdString(); });
    });
    // activated is sent for a choice by the user, not for the setCurrentIndex() in renderDetail(),
    // so no check is needed here either.
    connect(registrant_, &QComboBox::activated, this, [this](int index) {
        typeDraft([&](RegistryModel::Draft& typed) {
            typed.registrant = registrant_->itemData(index).toString().toStdString();
        });
    });
    connect(lanes_, &QButtonGroup::idClicked, this, [this](int id) {
        typeDraft([&](RegistryModel::Draft& typed) {
            // The id is the lane's position in RegistryView::lanes(), as in the sheet.
            typed.lane = RegistryView::lanes().at(static_cast<std::size_t>(id));
        });
    });
    connect(threeButton, &QPushButton::clicked, this, [this] {
        typeDraft([&](RegistryModel::Draft& typed) {
            // Takes today from now_, the same clock the expiry texts use. Only the draft is
            // changed, so the date still has to be saved.
            typed.expires = FAANumber::defaultExpiry(FAANumber::dayString(now_())).value_or("");
        });
    });
    connect(useIt, &QPushButton::clicked, this, [this] { model_.useProposal(); });
    // drafting_ stays false here, so the notice redraws the table and the filter labels too;
    // retiring a unit can change both.
    connect(retire_, &QPushButton::clicked, this, [this] { model_.retireOrRestore(); });
    connect(save_, &QPushButton::clicked, this, [this] {
        model_.save();
        // Saved values such as the FAA number and expiry also appear in the table, so the whole
        // window is drawn again.
        render();
    });
    connect(revert_, &QPushButton::clicked, this, [this] {
        // Reverting touches the draft alone, so it is marked like typing and the table is left in
        // place.
        drafting_ = true;
        model_.revert();
        drafting_ = false;
    });
    connect(droneZone, &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(QUrl(QString::fromUtf8(FAANumber::droneZoneURL.data(), FAANumber::droneZoneURL.size()))); });
    connect(remoteList, &QPushButton::clicked, this, [] {
        QDesktopServices::openUrl(
            QUrl(QString::fromUtf8(FAANumber::remoteIDListURL.data(), FAANumber::remoteIDListURL.size())));
    });
    connect(addKey, &QPushButton::clicked, this, [this] { openAddKey(); });
}

// The one way from the form's fields into the model. It copies the current draft, lets the caller
// change its part and hands the whole back, so a change to the weight keeps an unsaved note.
void RegistryWindow::typeDraft(const std::function<void(RegistryModel::Draft&)>& edit) {
    RegistryModel::Draft typed = model_.draft();
    edit(typed);
    // The listener reads this flag at the moment it is called, so it covers only notices sent
    // before setDraft() returns. It has to be cleared straight after, or later changes would no
    // longer redraw the table.
    drafting_ = true;
    model_.setDraft(typed);
    drafting_ = false;
}

// Replaces the clock. The expiry texts depend on the current time, so they are drawn again at
// once.
void RegistryWindow::setNowSource(std::function<std::chrono::system_clock::time_point()> now) {
    now_ = std::move(now);
    render();
}

// Gets Enter when the focused widget has not used it, as with a QLineEdit, which passes it on. The
// notes field takes Enter itself as a new line, so typing there does not save.
void RegistryWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return QWidget::keyPressEvent(event);
    auto* focused = qobject_cast<QPushButton*>(focusWidget());
    // Enter presses the push button that has the focus, such as Revert or Export; from anywhere
    // else in the window it means Save.
    QPushButton* target = focused && isAncestorOf(focused) ? focused : save_;
    // With no unit selected the form's page is not showing, so Save is not visible and Enter does
    // nothing.
    if (target && target->isEnabled() && target->isVisible()) target->click();
    // Taken even when no button was pressed, so that the key does not travel on to a parent.
    event->accept();
}

void RegistryWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Runs each time the window is shown, not just the first time.
    model_.start();
}

AddKeySheet* RegistryWindow::openAddKey(bool modal) {
    // Only one sheet is kept at a time. The old one is removed through the event loop, in case the
    // call comes from one of its own events.
    if (addKey_) addKey_->deleteLater();
    addKey_ = new AddKeySheet(model_, this);
    addKey_->setWindowFlag(Qt::Sheet);
    // The sheet is deleted when it closes, so a caller must not hold on to the returned pointer
    // beyond that.
    addKey_->setAttribute(Qt::WA_DeleteOnClose);
    // Has to be set before show(), as Qt ignores a change of modality on a visible window. show()
    // returns at once; the new key reaches the model from the sheet itself, not through a return
    // value.
    addKey_->setWindowModality(modal ? Qt::WindowModal : Qt::NonModal);
    addKey_->show();
    return addKey_;
}

// Draws the whole window from the model. The bars and the table are filled with rendering_ set,
// and the form follows last, with its own handling of that flag.
void RegistryWindow::render() {
    rendering_ = true;
    const auto labels = RegistryView::filterLabels(model_.retiredCount());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        QAbstractButton* b = filters_->button(static_cast<int>(i));
        b->setText(QString::fromStdString(labels[i]));
        // Checking a button from code sends no idClicked, so this does not set the filter again.
        b->setChecked(static_cast<int>(i) == static_cast<int>(model_.filter()));
    }
    // Written only when it differs: setText() would move the cursor while the pilot types, and its
    // textChanged would send the text back to the model.
    if (search_->text().toStdString() != model_.search()) search_->setText(QString::fromStdString(model_.search()));
    status_->setText(QString::fromStdString(model_.statusLine()));
    share_->setChecked(model_.share());
    message_->setText(QString::fromStdString(model_.message().value_or("")));
    message_->setVisible(model_.message().has_value());
    renderTable();
    // Cleared before renderDetail(), which sets the flag for itself and puts back the value it
    // found.
    rendering_ = false;
    renderDetail();
}

// Rebuilds the rows in the order the model gives them. It changes the selection, so it has to be
// called with rendering_ set, as render() does.
void RegistryWindow::renderTable() {
    const auto shown = model_.shown();
    // Read once, so that all rows are judged against the same moment.
    const auto now = now_();
    // The table selects by row number, and after a filter or search the same number can be another
    // unit. The old selection goes first; the loop sets it again by id.
    table_->clearSelection();
    table_->setRowCount(static_cast<int>(shown.size()));
    for (int r = 0; r < static_cast<int>(shown.size()); ++r) {
        const FleetUnitRow& row = shown[static_cast<std::size_t>(r)];
        auto cell = [&](int c, const std::string& text, const ThemeColor& colour, QFont font = appFont(Theme::TextStyle::body)) {
            auto* item = new QTableWidgetItem(QString::fromStdString(text));
            item->setForeground(toQColor(colour));
            item->setFont(font);
            // The table owns its items and deletes the one previously in this place, so nothing
            // has to be freed here.
            table_->setItem(r, c, item);
        };
        cell(0, row.name, Theme::system::primaryText);
        cell(1, row.id, Theme::system::secondaryText);
        cell(2, row.lane, Theme::system::primaryText);
        cell(3, RegistryView::faaCell(row), Theme::system::primaryText, monoFont(Theme::pointSize(Theme::TextStyle::body)));
        const auto expiry = RegistryView::expiryText(row.meta.faaExpires, now);
        cell(4, expiry.text, expiry.colour);
        // Matched by id, so the highlight follows the unit to its new row. If the chosen unit is
        // not in the list shown, no row is highlighted.
        if (model_.selection() && row.id == *model_.selection()) table_->selectRow(r);
    }
}

// Fills the form for the selected unit, or shows the empty page when there is none. Called on its
// own while a draft is being typed, and at the end of render() otherwise.
void RegistryWindow::renderDetail() {
    const FleetUnitRow* row = model_.selected();
    detail_->setCurrentIndex(row ? 1 : 0);
    if (!row) return;
    // Remembers the flag instead of simply clearing it at the end, so a caller that had already
    // set it stays protected.
    const bool was = rendering_;
    rendering_ = true;
    // The fields show the draft, not the stored unit, so unsaved typing survives a redraw. Name,
    // subtitle and keys come from the row, as they are not edited here.
    const RegistryModel::Draft& d = model_.draft();
    name_->setText(QString::fromStdString(row->name));
    subtitle_->setText(QString::fromStdString(RegistryView::unitSubtitle(*row)));
    retire_->setText(QString::fromStdString(RegistryView::retireButton(*row)));
    for (std::size_t i = 0; i < RegistryView::lanes().size(); ++i)
        lanes_->button(static_cast<int>(i))->setChecked(RegistryView::lanes()[i] == d.lane);
    if (const auto line = RegistryView::proposalLine(model_)) {
        proposal_->setText(QString::fromStdString(*line));
        proposalRow_->show();
    } else {
        proposalRow_->hide();
    }
    setText(faa_, d.faa);
    setText(expires_, d.expires);
    const auto problem = model_.draftProblem();
    problem_->setText(QString::fromStdString(problem.value_or("")));
    problem_->setVisible(problem.has_value());
    // Worked out from the draft's date, so the text and its colour follow the typing. An empty
    // field is passed as no date at all.
    const auto expiry = RegistryView::expiryText(d.expires.empty() ? std::nullopt : std::optional(d.expires), now_());
    expiry_->setText(QString::fromStdString(expiry.text));
    ToolWidgets::setColour(expiry_, expiry.colour);
    const int registrant = registrant_->findData(QString::fromStdString(d.registrant));
    // findData() returns -1 for a value that is not in the list; the first entry is shown then.
    registrant_->setCurrentIndex(registrant >= 0 ? registrant : 0);
    setText(remoteID_, d.remoteID);
    setText(weight_, d.weight);
    setText(approval_, d.approval);
    // Compared first for the same reason as in setText(): setPlainText() resets the cursor and the
    // undo history, which would spoil typing in the notes.
    if (notes_->toPlainText().toStdString() != d.notes) notes_->setPlainText(QString::fromStdString(d.notes));
    save_->setEnabled(RegistryView::saveEnabled(model_));
    revert_->setEnabled(RegistryView::revertEnabled(model_));

    // Keys.
    if (auto* box = qobject_cast<QGroupBox*>(keys_->property("box").value<QObject*>()))
        box->setTitle(QString::fromStdString(RegistryView::keysTitle(row->keys.size())));
    // A widget can hold only one layout, so the old one must go before a new one is set. Deleting
    // it removes the lines inside it but not their labels.
    delete keys_->layout();
    // Gathers the old labels before the loop below makes new ones under the same parent; the other
    // way round, the new ones would be removed too.
    for (QWidget* child : keys_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) child->deleteLater();
    auto* grid = new QVBoxLayout(keys_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(4);
    for (const DeviceKey& key : row->keys) {
        auto* line = new QHBoxLayout();
        auto* k = label(QString::fromStdString(key.key), keys_);
        k->setFont(monoFont(Theme::pointSize(Theme::TextStyle::caption)));
        // Fixed widths for key and lane make the lines read as columns, although each line is a
        // layout of its own. The description takes the rest.
        k->setFixedWidth(170);
        auto* lane = label(QString::fromStdString(key.lane), keys_, Theme::TextStyle::caption, Theme::system::secondaryText);
        lane->setFixedWidth(70);
        auto* desc = label(QString::fromStdString(key.desc), keys_, Theme::TextStyle::caption, Theme::system::secondaryText);
        line->addWidget(k, 0, Qt::AlignTop);
        line->addWidget(lane, 0, Qt::AlignTop);
        line->addWidget(desc, 1, Qt::AlignTop);
        grid->addLayout(line);
    }
    rendering_ = was;
}

}  // namespace ferrow
