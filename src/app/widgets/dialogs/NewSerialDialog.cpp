/*
 * Offers an editable registry entry for a camera and answers with a registration or a skip. Typing
 * goes straight into state_ without a redraw; only the shortcode also feeds back, as the fleet ID
 * field is refilled after it changes. Register answers only when state_ yields an answer;
 * otherwise the question stays open and showState() puts the state's values and error on screen.
 * The registry is handed to state_ before the first draw, and again on each shortcode edit.
 */
#include "app/widgets/dialogs/NewSerialDialog.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"

#include <QFormLayout>

#include "app/widgets/dialogs/QuestionStyle.hpp"
#include "app/owner/AppModel.hpp"
#include "app/models/RegistrySharingModel.hpp"
#include "app/models/StatusModel.hpp"

namespace ferrow {

using namespace QuestionStyle;

namespace {

}  // namespace

NewSerialDialog::NewSerialDialog(AppModel& model, std::shared_ptr<DialogRequest> request,
                                 const question::NewSerial& question, QWidget* parent)
    : QuestionViewOf(std::move(request), parent), model_(model), state_(question.card, question.evidence) {
    setObjectName("newSerial");
    stack_->addWidget(heading("New Camera Detected", this));
    stack_->addWidget(caption(state_.finding(), this, Theme::system::primaryText));

    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    makeField = new QLineEdit(this);
    modelField = new QLineEdit(this);
    descField = new QLineEdit(this);
    laneBox = new QComboBox(this);
    // The rows must be in place before showState(), which finds the lane by its text.
    for (const char* lane : NewSerialState::lanes) laneBox->addItem(lane);
    codeField = new QLineEdit(this);
    fleetField = new QLineEdit(this);
    makeField->setObjectName("make");
    modelField->setObjectName("model");
    descField->setObjectName("description");
    laneBox->setObjectName("lane");
    codeField->setObjectName("shortcode");
    fleetField->setObjectName("fleetID");
    form->addRow("Make", makeField);
    form->addRow("Model", modelField);
    form->addRow("Description (e.g. Avata 2 (FA3\u2026))", descField);
    form->addRow("Lane", laneBox);
    form->addRow("Shortcode (2-6 a-z/0-9)", codeField);
    form->addRow("Fleet ID", fleetField);
    stack_->addLayout(form);

    error = caption("", this, Theme::system::red);
    error->setObjectName("error");
    error->setVisible(false);
    stack_->addWidget(error);

    skipButton = button("Skip", ButtonStyle::plain, this);
    skipButton->setObjectName("skip");
    registerButton = button("Register \u25b6", ButtonStyle::prominent, this);
    registerButton->setObjectName("register");
    // returnButton_ and escapeButton_ are left null, so pressKey() presses nothing here for Return
    // or Escape.
    stack_->addLayout(buttonRow({skipButton}, {registerButton}));

    // Comes before showState(), so the first draw shows the fields as appear() leaves them.
    state_.appear(registry());
    showState();

    // textEdited fires for the user's typing but not for setText(), so the redraws in showState()
    // do not come back through these handlers.
    connect(makeField, &QLineEdit::textEdited, this, [this](const QString& t) { state_.make = t.toStdString(); });
    connect(modelField, &QLineEdit::textEdited, this, [this](const QString& t) { state_.modelName = t.toStdString(); });
    connect(descField, &QLineEdit::textEdited, this, [this](const QString& t) { state_.desc = t.toStdString(); });
    connect(fleetField, &QLineEdit::textEdited, this, [this](const QString& t) { state_.fleetID = t.toStdString(); });
    connect(laneBox, &QComboBox::activated, this, [this](int i) { state_.lane = laneBox->itemText(i).toStdString(); });
    connect(codeField, &QLineEdit::textEdited, this, [this](const QString& t) {
        // The fleet ID is copied back from state_ because setCode() may change it. Its own
        // textEdited handler stays silent, so nothing loops.
        state_.setCode(t.toStdString(), registry());
        fleetField->setText(qs(state_.fleetID));
    });
    connect(skipButton, &QPushButton::clicked, this, [this] { answer(NewSerialState::skipAnswer()); });
    connect(registerButton, &QPushButton::clicked, this, [this] {
        // An empty optional means no answer was given: the request stays open and the user can
        // correct the entry and press again.
        if (std::optional<NewSerialAnswer> a = state_.registration()) answer(std::move(*a));
        else showState();
    });
}

NewSerialState::Registry NewSerialDialog::registry() const {
    // The pilot ID and the database are read at each call, so a change made while the question is
    // open counts from the next shortcode edit.
    return NewSerialState::fleetRegistry(model_.paths().support, model_.registry().db(), model_.status().pilotID());
}

void NewSerialDialog::showState() {
    makeField->setText(qs(state_.make));
    modelField->setText(qs(state_.modelName));
    descField->setText(qs(state_.desc));
    // The match is exact and case-sensitive. A lane that is not among the rows gives -1, which
    // leaves the box blank while state_.lane keeps its value.
    laneBox->setCurrentIndex(laneBox->findText(qs(state_.lane)));
    codeField->setText(qs(state_.code));
    fleetField->setText(qs(state_.fleetID));
    error->setText(qs(state_.error));
    // An empty error hides the label, so it takes no room in the stack.
    error->setVisible(!state_.error.empty());
}

QuestionView* makeQuestionView(const QuestionHome& home, std::shared_ptr<DialogRequest> request,
                               const question::NewSerial& q) {
    return new NewSerialDialog(home.model, std::move(request), q, home.host);
}

}  // namespace ferrow
