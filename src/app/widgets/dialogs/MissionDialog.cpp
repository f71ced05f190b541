/*
 * Collects the mission details and answers the request with them, with a skip or with an abort.
 * Edits go into state_ as they are typed; a new title can change the proposals for the other
 * fields, which showProposals() then puts back into the widgets. Each button answers with a filled
 * MissionAnswer, while tick() counts down and completes the request with an empty one when time
 * runs out. The filling_ flag keeps text set by the code from being taken for typing.
 */
#include "app/widgets/dialogs/MissionDialog.hpp"
#include "app/widgets/dialogs/ButtonAccessKeys.hpp"

#include <QTimer>

#include "app/widgets/dialogs/QuestionStyle.hpp"
#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"

namespace ferrow {

namespace {

using namespace QuestionStyle;

// A field under its label: caption, bold, secondary colour; spacing 2.
QWidget* labelled(const std::string& label, QWidget* control, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(text(label, Theme::TextStyle::caption, Theme::system::secondaryText, box, true));
    // The control was made as a child of the dialog; from here the box owns it, so label and field
    // are laid out and go away together.
    control->setParent(box);
    column->addWidget(control);
    return box;
}

// Has no parent yet: the caller must pass it to addLayout, which takes it over.
QHBoxLayout* topRow() {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    row->setAlignment(Qt::AlignTop);
    return row;
}

QPlainTextEdit* editor(QWidget* parent) {
    auto* e = new QPlainTextEdit(parent);
    e->setFixedHeight(40);
    // Tab goes on to the next field instead of typing a tab into the text.
    e->setTabChangesFocus(true);
    e->setFrameShape(QFrame::NoFrame);
    // The style sheet draws the border, so the frame is switched off above. HexArgb keeps the 0.3
    // opacity, which the plain colour name would drop.
    e->setStyleSheet(QString("QPlainTextEdit { border: 1px solid %1; }")
                         .arg(toQColor(Theme::system::gray.withOpacity(0.3)).name(QColor::HexArgb)));
    return e;
}

}  // namespace

MissionDialog::MissionDialog(std::shared_ptr<DialogRequest> request, std::map<std::string, std::string> hint,
                             QWidget* parent)
    : QuestionViewOf(std::move(request), parent), state_(std::move(hint)) {
    setObjectName("mission");
    stack_->addWidget(heading("Mission Metadata (optional)", this));

    titleField = new QLineEdit(this);
    titleField->setObjectName("title");
    titleField->setPlaceholderText("e.g. Sunset flight over the bay");
    captionField = new QLineEdit(this);
    captionField->setObjectName("caption");
    captionField->setPlaceholderText("Defaults to the mission title");
    auto* first = topRow();
    first->addWidget(labelled("Mission Title", titleField, this), 1);
    first->addWidget(labelled("Caption", captionField, this), 1);
    stack_->addLayout(first);

    descField = editor(this);
    descField->setObjectName("description");
    keywordsField = editor(this);
    keywordsField->setObjectName("keywords");
    auto* second = topRow();
    second->addWidget(labelled("Description / Subject", descField, this), 1);
    second->addWidget(labelled("Keywords (comma separated)", keywordsField, this), 1);
    stack_->addLayout(second);

    datesField = new QLineEdit(this);
    datesField->setObjectName("dates");
    datesField->setPlaceholderText("e.g. 2026-10-10 or 2026-10-10 to 2026-10-12");
    auto* note = new QVBoxLayout;
    note->setContentsMargins(0, 0, 0, 0);
    // Moves the note down by about the height of a label, so it stands beside the date field and
    // not beside its caption.
    note->addSpacing(16);
    note->addWidget(caption("Shoot dates only flag cameras whose clock is set to the wrong date.", this));
    auto* third = topRow();
    third->addWidget(labelled("Shoot date(s) \u2014 optional", datesField, this), 1);
    third->addLayout(note, 1);
    stack_->addLayout(third);

    // Starts at 0 seconds as a stand-by text; the first tick() puts in the real count. The
    // fixed-width font keeps counts with the same number of digits equally wide.
    skipButton = button(MissionState::skipLabel(0), ButtonStyle::plain, this);
    skipButton->setObjectName("skip");
    skipButton->setFont(monoFont(Theme::pointSize(Theme::TextStyle::body)));
    abortButton = button(state_.abortLabel(), ButtonStyle::plain, this);
    abortButton->setObjectName("abort");
    purgeBox = new QCheckBox("Purge Card on Success", this);
    purgeBox->setObjectName("purge");
    // Decided once, here: neither the purge box nor the warning below is shown or hidden later.
    purgeBox->setVisible(state_.showsPurge());
    warning = caption("Copy check is off \u2014 a damaged copy would not be noticed.", this, Theme::system::orange);
    warning->setWordWrap(false);
    warning->setVisible(state_.showsCopyCheckWarning());
    continueButton = button("Continue \u25b6", ButtonStyle::prominent, this);
    continueButton->setObjectName("continue");
    returnButton_ = continueButton;

    auto* trailing = new QVBoxLayout;
    trailing->setSpacing(6);
    trailing->addWidget(purgeBox, 0, Qt::AlignRight);
    trailing->addWidget(warning, 0, Qt::AlignRight);
    trailing->addWidget(continueButton, 0, Qt::AlignRight);
    auto* last = new QHBoxLayout;
    last->setContentsMargins(0, 0, 0, 0);
    last->addWidget(skipButton, 0, Qt::AlignBottom);
    last->addWidget(abortButton, 0, Qt::AlignBottom);
    last->addStretch(1);
    last->addLayout(trailing);
    stack_->addLayout(last);

    // Shown for the first time: the pre-fill, then the purge box.
    state_.appear();
    // Runs after appear(), which may set the purge choice, and before the signals are connected,
    // so the pre-fill does not come back as an edit.
    purgeBox->setChecked(state_.purge);
    showProposals();

    // textEdited reports typing only, so the setText in showProposals() cannot loop back here. The
    // title goes through setTitle() because caption, description and keywords may follow it, and
    // they are shown again right after.
    connect(titleField, &QLineEdit::textEdited, this, [this](const QString& t) {
        state_.setTitle(t.toStdString());
        showProposals();
    });
    connect(captionField, &QLineEdit::textEdited, this, [this](const QString& t) { state_.caption = t.toStdString(); });
    // QPlainTextEdit has no signal for typing alone: textChanged also comes from setPlainText, so
    // filling_ has to tell the two apart.
    connect(descField, &QPlainTextEdit::textChanged, this, [this] {
        if (!filling_) state_.desc = descField->toPlainText().toStdString();
    });
    connect(keywordsField, &QPlainTextEdit::textChanged, this, [this] {
        if (!filling_) state_.keywords = keywordsField->toPlainText().toStdString();
    });
    connect(datesField, &QLineEdit::textEdited, this, [this](const QString& t) { state_.shootDates = t.toStdString(); });
    connect(purgeBox, &QCheckBox::toggled, this, [this](bool on) { state_.purge = on; });
    // All three buttons send a filled optional. The empty one is kept for a count that ran out, so
    // the receiver can tell "no answer" from a skip.
    connect(continueButton, &QPushButton::clicked, this,
            [this] { answer(std::optional<MissionAnswer>(state_.submitDefault())); });
    connect(skipButton, &QPushButton::clicked, this,
            [this] { answer(std::optional<MissionAnswer>(MissionState::skipAnswer())); });
    connect(abortButton, &QPushButton::clicked, this,
            [this] { answer(std::optional<MissionAnswer>(MissionState::abortAnswer())); });
}

// Writes only the fields whose text differs from the state. Setting an equal text again would
// throw away the cursor position and the undo history of a field the pilot has worked in.
void MissionDialog::showProposals() {
    filling_ = true;
    if (captionField->text().toStdString() != state_.caption) captionField->setText(qs(state_.caption));
    if (descField->toPlainText().toStdString() != state_.desc) descField->setPlainText(qs(state_.desc));
    if (keywordsField->toPlainText().toStdString() != state_.keywords) keywordsField->setPlainText(qs(state_.keywords));
    filling_ = false;
}

void MissionDialog::showEvent(QShowEvent* event) {
    QuestionView::showEvent(event);
    // Only the first showing sets the focus; a dialog hidden and shown again leaves it where the
    // pilot had it.
    if (focused_) return;
    focused_ = true;
    // Put off until the event loop runs again, when the showing is over. With titleField as the
    // context, the call is dropped if the field is destroyed first.
    QTimer::singleShot(0, titleField, [field = titleField] { field->setFocus(Qt::OtherFocusReason); });
}

// The label is updated before the count is checked, so the last value still appears. count_ keeps
// its own state between ticks and reports when the time is up.
void MissionDialog::tick(TimePoint now, TimePoint deadline) {
    const int n = CountdownState::secondsLeft(deadline, now);
    ButtonAccessKeys::setText(skipButton, qs(MissionState::skipLabel(n)));
    if (count_.step(n)) request_->complete({});  // ran out: no answer
}

QuestionView* makeQuestionView(const QuestionHome& home, std::shared_ptr<DialogRequest> request,
                               const question::Mission& q) {
    // Only the hint is needed from the question; unlike the large card's view, this one does not
    // use the model.
    return new MissionDialog(std::move(request), q.hint, home.host);
}

}  // namespace ferrow
