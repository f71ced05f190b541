/*
 * Asks for the parts of a card's name and shows the resulting name as they change. Every handler
 * writes one choice into state_ and then calls showState(), which redraws all that is derived from
 * it: unit, name, counter, problems and whether "Rename" is enabled. The naming rules are asked of
 * state_ and not worked out here. The dialog ends with one of three answers: never ask, skip once,
 * or rename.
 */
#include "app/widgets/dialogs/NameCardDialog.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"

#include <QFormLayout>

#include "app/widgets/dialogs/QuestionStyle.hpp"
#include "app/widgets/mainwindow/AppStyle.hpp"

namespace ferrow {

using namespace QuestionStyle;

namespace {

}  // namespace

// info is read while the form is built; no handler keeps hold of it. The starting values are set
// before the signals are connected.
NameCardDialog::NameCardDialog(std::shared_ptr<DialogRequest> request, const NameCardRequest& info, QWidget* parent)
    : QuestionViewOf(std::move(request), parent), state_(info) {
    setObjectName("nameCard");
    stack_->addWidget(heading("Name this card", this));
    stack_->addWidget(body(state_.intro(), this));
    if (!info.detail.empty()) stack_->addWidget(caption(info.detail, this));
    onboardNote = caption(NameCardState::onboardNote, this);
    stack_->addWidget(onboardNote);

    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    kindBox = new QComboBox(this);
    kindBox->setObjectName("kind");
    // The kind travels as item data, so the handler reads it back from the item and does not
    // depend on the order of the list.
    for (const CardNaming::Kind k : CardNaming::allKinds)
        kindBox->addItem(qs(std::string(CardNaming::displayName(k))), static_cast<int>(k));
    form->addRow("Card type", kindBox);
    sizeBox = new QComboBox(this);
    sizeBox->setObjectName("size");
    // An empty size is shown as a dash, but its data stays the empty string, and that is what
    // reaches state_.
    for (const std::string& s : state_.sizes()) sizeBox->addItem(s.empty() ? QString("\u2014") : qs(s), qs(s));
    form->addRow("Size (GB)", sizeBox);
    codeBox = new QComboBox(this);
    codeBox->setObjectName("code");
    for (const NameCardState::Choice& c : state_.codeChoices()) codeBox->addItem(qs(c.text), qs(c.value));
    form->addRow("Camera / drone", codeBox);
    unitLabel = new QLabel(this);
    unitBox = new QSpinBox(this);
    unitBox->setObjectName("unit");
    unitBox->setRange(0, NameCardState::maxUnit);
    unitBox->setSingleStep(1);
    form->addRow(unitLabel, unitBox);
    // The box is made only when the state asks for it, so other code has to test existingBox
    // before using it.
    if (state_.showsExisting()) {
        existingBox = new QComboBox(this);
        existingBox->setObjectName("existing");
        // Carries an empty string as data, so going back to "New card" clears state_.existing.
        existingBox->addItem("New card", QString());
        for (const std::string& n : info.existingNames) existingBox->addItem(qs(n), qs(n));
        form->addRow("Existing card", existingBox);
    }
    stack_->addLayout(form);

    nameLabel = new QLabel(this);
    nameLabel->setObjectName("name");
    nameLabel->setFont(monoFont(Theme::pointSize(Theme::TextStyle::title2), true));
    counter = caption("", this);
    counter->setObjectName("counter");
    counter->setWordWrap(false);
    auto* nameRow = new QHBoxLayout;
    nameRow->setContentsMargins(0, 0, 0, 0);
    nameRow->addWidget(nameLabel, 0, Qt::AlignBaseline);
    nameRow->addWidget(counter, 0, Qt::AlignBaseline);
    nameRow->addStretch(1);
    stack_->addLayout(nameRow);
    problems = caption("", this, Theme::system::red);
    problems->setObjectName("problems");
    stack_->addWidget(problems);
    stack_->addWidget(caption(NameCardState::footer, this));

    neverButton = button("Never ask for this card", ButtonStyle::link, this);
    neverButton->setObjectName("never");
    skipButton = button("Skip this time", ButtonStyle::plain, this);
    skipButton->setObjectName("skip");
    renameButton = button("Rename", ButtonStyle::prominent, this);
    renameButton->setObjectName("rename");
    stack_->addLayout(buttonRow({neverButton}, {skipButton, renameButton}));
    returnButton_ = renameButton;
    escapeButton_ = skipButton;

    // The starting values; setting them up is not a change of the camera.
    kindBox->setCurrentIndex(kindBox->findData(static_cast<int>(state_.kind)));
    // A value missing from the list gives index -1 and an empty box, while state_ keeps the value.
    sizeBox->setCurrentIndex(sizeBox->findData(qs(state_.size)));
    codeBox->setCurrentIndex(codeBox->findData(qs(state_.shortcode)));
    showState();

    // activated comes only from the pilot's choice, so setting an index in code needs no guard,
    // unlike the spin box below.
    connect(kindBox, &QComboBox::activated, this, [this](int i) {
        state_.kind = static_cast<CardNaming::Kind>(kindBox->itemData(i).toInt());
        showState();
    });
    connect(sizeBox, &QComboBox::activated, this, [this](int i) {
        state_.size = sizeBox->itemData(i).toString().toStdString();
        showState();
    });
    connect(codeBox, &QComboBox::activated, this, [this](int i) {
        // Goes through a setter, unlike kind and size, and showState() then reads the unit and its
        // label again, as they may depend on the camera.
        state_.setShortcode(codeBox->itemData(i).toString().toStdString());
        showState();
    });
    // valueChanged also comes from setValue. Without the showing_ test, showState() would call
    // setUnit() and then itself, as if the pilot had stepped the unit.
    connect(unitBox, &QSpinBox::valueChanged, this, [this](int v) {
        if (showing_) return;  // shown by showState, not stepped
        state_.setUnit(v);
        showState();
    });
    if (existingBox) {
        connect(existingBox, &QComboBox::activated, this, [this](int i) {
            state_.existing = existingBox->itemData(i).toString().toStdString();
            showState();
        });
    }
    connect(neverButton, &QPushButton::clicked, this, [this] { answer(NameCardAnswer{NameCardNever{}}); });
    connect(skipButton, &QPushButton::clicked, this, [this] { answer(NameCardAnswer{NameCardSkipOnce{}}); });
    // canRename() is asked again at the click, although the button is disabled without it, so
    // renameAnswer() is only called in a state that allows it.
    connect(renameButton, &QPushButton::clicked, this, [this] {
        if (state_.canRename()) answer(state_.renameAnswer());
    });
}

// Goes one way, from state_ to the widgets. The kind, size, camera and existing card boxes are
// left out, as they already show what was picked.
void NameCardDialog::showState() {
    onboardNote->setVisible(state_.showsOnboardNote());
    unitLabel->setText(qs(state_.unitLabel()));
    showing_ = true;
    // The box limits the value to 0 up to maxUnit; with showing_ set, a limited value is not
    // written back to state_.
    unitBox->setValue(static_cast<int>(state_.unit));
    showing_ = false;
    nameLabel->setText(qs(state_.nameText()));
    setColour(nameLabel, state_.nameColor());
    counter->setText(qs(state_.counter()));
    std::string lines;
    // A line break goes between entries only: "a" and "b" become two lines, and a single problem
    // gets no empty line before it.
    for (const std::string& l : state_.problemLines()) lines += (lines.empty() ? "" : "\n") + l;
    problems->setText(qs(lines));
    // Hidden when there are no problems, so the empty label takes no space in the layout.
    problems->setVisible(!lines.empty());
    renameButton->setEnabled(state_.canRename());
}

QuestionView* makeQuestionView(const QuestionHome& home, std::shared_ptr<DialogRequest> request,
                               const question::NameCard& q) {
    // Two different requests: request is the dialog's own and carries the answer, q.request
    // describes the card to name.
    return new NameCardDialog(std::move(request), q.request, home.host);
}

}  // namespace ferrow
