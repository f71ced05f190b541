/*
 * Asks which unit recorded a card and ends with a single answer on the request. Every edit is
 * written into state_ first, and showState() then redraws the rows and the preview from it, so the
 * name on screen is the one state_ holds. The constructor lays out the rows, settles the unit
 * number, draws once and connects the signals last, so the set-up runs none of the handlers. Two
 * buttons answer with fixed values, the third with what state_ gives at the click.
 */
#include "app/widgets/dialogs/NameDeviceDialog.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"

#include <QFormLayout>

#include "app/widgets/dialogs/QuestionStyle.hpp"
#include "app/widgets/mainwindow/AppStyle.hpp"

namespace ferrow {

using namespace QuestionStyle;

namespace {

}  // namespace

NameDeviceDialog::NameDeviceDialog(std::shared_ptr<DialogRequest> request, const NameDeviceRequest& info,
                                   QWidget* parent)
    : QuestionViewOf(std::move(request), parent), state_(info) {
    setObjectName("nameDevice");
    stack_->addWidget(heading(NameDeviceState::heading, this));
    stack_->addWidget(body(state_.message(), this));
    stack_->addWidget(caption(NameDeviceState::note, this));

    // Without a list to pick from the pointer stays null, which the connect further down tests
    // for.
    if (state_.showsPicker()) {
        auto* form = new QFormLayout;
        form->setContentsMargins(0, 0, 0, 0);
        picker = new QComboBox(this);
        picker->setObjectName("goggles");
        // Rows are told apart by their place: two known units may share a number.
        for (const std::string& t : state_.pickerTexts()) picker->addItem(qs(t));
        form->addRow("Goggles", picker);
        stack_->addLayout(form);
    }
    // Number and nickname share one parent widget, so showState() shows or hides both, labels
    // included, with one call.
    newUnitRows = new QWidget(this);
    auto* rows = new QFormLayout(newUnitRows);
    rows->setContentsMargins(0, 0, 0, 0);
    unitLabel = new QLabel(newUnitRows);
    unitBox = new QSpinBox(newUnitRows);
    unitBox->setObjectName("unit");
    unitBox->setRange(NameDeviceState::minUnit, NameDeviceState::maxUnit);
    nicknameField = new QLineEdit(newUnitRows);
    nicknameField->setObjectName("nickname");
    rows->addRow(unitLabel, unitBox);
    rows->addRow("Nickname (optional)", nicknameField);
    stack_->addWidget(newUnitRows);

    preview = new QLabel(this);
    preview->setObjectName("preview");
    preview->setFont(monoFont(Theme::pointSize(Theme::TextStyle::title3), true));
    setColour(preview, Theme::sky);
    fleetID = caption("", this);
    fleetID->setObjectName("fleetID");
    fleetID->setWordWrap(false);
    auto* previewRow = new QHBoxLayout;
    previewRow->setContentsMargins(0, 0, 0, 0);
    previewRow->addWidget(preview, 0, Qt::AlignBaseline);
    previewRow->addWidget(fleetID, 0, Qt::AlignBaseline);
    previewRow->addStretch(1);
    stack_->addLayout(previewRow);

    neverButton = button("Never ask for this card", ButtonStyle::link, this);
    neverButton->setObjectName("never");
    notNowButton = button("Not now", ButtonStyle::plain, this);
    notNowButton->setObjectName("notNow");
    useButton = button("Use This Name", ButtonStyle::prominent, this);
    useButton->setObjectName("use");
    stack_->addLayout(buttonRow({neverButton}, {notNowButton, useButton}));
    returnButton_ = useButton;
    escapeButton_ = notNowButton;

    // The spin box clamps what it is given to minUnit..maxUnit, so the number is read back: a
    // proposal below minUnit becomes minUnit in the field and in state_ alike. The valueChanged
    // handler is not connected yet, hence the direct setUnit().
    unitBox->setValue(static_cast<int>(state_.unit));
    state_.setUnit(unitBox->value());
    showState();

    if (picker) {
        // The index is the row's place in pickerTexts(), so rows must stay in that order for
        // choose() to find the right unit.
        connect(picker, &QComboBox::activated, this, [this](int i) {
            state_.choose(static_cast<std::size_t>(i));
            showState();
        });
    }
    connect(unitBox, &QSpinBox::valueChanged, this, [this](int v) {
        state_.setUnit(v);
        showState();
    });
    connect(nicknameField, &QLineEdit::textEdited, this, [this](const QString& t) {
        state_.nickname = t.toStdString();
        showState();
    });
    connect(neverButton, &QPushButton::clicked, this, [this] { answer(NameDeviceAnswer{NameDeviceNever{}}); });
    connect(notNowButton, &QPushButton::clicked, this, [this] { answer(NameDeviceAnswer{NameDeviceSkipOnce{}}); });
    // useAnswer() runs at the click, so it sees the latest number, nickname and choice.
    connect(useButton, &QPushButton::clicked, this, [this] { answer(state_.useAnswer()); });
}

void NameDeviceDialog::showState() {
    newUnitRows->setVisible(state_.showsNewUnitRows());
    unitLabel->setText(qs(state_.unitLabel()));
    // Both labels are filled from one record, so the name and the fleet ID describe the same unit.
    const DeviceRecord chosen = state_.chosen();
    preview->setText(qs(chosen.display()));
    fleetID->setText(qs(chosen.fleetID()));
}

QuestionView* makeQuestionView(const QuestionHome& home, std::shared_ptr<DialogRequest> request,
                               const question::NameDevice& q) {
    // The host becomes the Qt parent and so owns the view.
    return new NameDeviceDialog(std::move(request), q.request, home.host);
}

}  // namespace ferrow
