/*
 * Asks where to stage when the usual place lacks room. The question's figures are copied into
 * state_, which then supplies the texts, the picker's rows and the test for whether the selection
 * may be used. Picking a row or choosing a folder changes state_ first, and the widgets are
 * brought in line afterwards. The answer is the selected place, or no value when the offload is
 * cancelled.
 */
#include "app/widgets/dialogs/StagingShortageDialog.hpp"

#include <QFormLayout>

#include "app/widgets/dialogs/QuestionStyle.hpp"

namespace ferrow {

using namespace QuestionStyle;

StagingShortageDialog::StagingShortageDialog(std::shared_ptr<DialogRequest> request,
                                             const question::StagingShortage& question, FolderPick chooser,
                                             QWidget* parent)
    : QuestionViewOf(std::move(request), parent), chooser_(std::move(chooser)) {
    setObjectName("stagingShortage");
    state_.card = question.card;
    state_.need = question.neededBytes;
    state_.free = question.freeBytes;
    state_.options = question.options;
    // Comes after the fields are filled and before the texts and rows are read from the state.
    state_.appear();

    stack_->addWidget(heading(state_.heading(), this));
    stack_->addWidget(body(state_.message(), this));
    stack_->addWidget(caption(StagingShortageState::note, this));

    pickerRow = new QWidget(this);
    auto* form = new QFormLayout(pickerRow);
    form->setContentsMargins(0, 0, 0, 0);
    picker = new QComboBox(pickerRow);
    picker->setObjectName("stageOn");
    form->addRow("Stage on", picker);
    pickerRow->setVisible(state_.showsPicker());
    stack_->addWidget(pickerRow);

    chooseButton = button("Choose Folder\u2026", ButtonStyle::plain, this);
    chooseButton->setObjectName("chooseFolder");
    cancelButton = button("Cancel Offload", ButtonStyle::plain, this);
    cancelButton->setObjectName("cancel");
    useButton = button("Use This Place \u25b6", ButtonStyle::prominent, this);
    useButton->setObjectName("use");
    stack_->addLayout(buttonRow({chooseButton}, {cancelButton, useButton}));
    stack_->addWidget(caption(StagingShortageState::footer, this));
    returnButton_ = useButton;
    escapeButton_ = cancelButton;
    // Has to wait until the use button exists, because showRows() also enables or disables it.
    showRows();

    // The activated signal comes from the user's choice and not from setCurrentIndex, so refilling
    // the picker in showRows() does not come back here.
    connect(picker, &QComboBox::activated, this, [this](int index) {
        state_.selection = picker->itemData(index).toString().toStdString();
        useButton->setEnabled(state_.canUse());
    });
    connect(chooseButton, &QPushButton::clicked, this, [this] {
        if (!chooser_) return;
        const std::optional<std::string> folder = chooser_({state_.chooserMessage(), "Stage Here", false, ""});
        // Leaving the chooser without a folder keeps the earlier selection.
        if (!folder) return;
        state_.chooseFolder(*folder);
        // A chosen folder can change the rows as well as the selection, so the picker is filled
        // again.
        showRows();
    });
    connect(cancelButton, &QPushButton::clicked, this, [this] { answer(std::nullopt); });
    connect(useButton, &QPushButton::clicked, this, [this] {
        // The state is asked again at the click, so the answer does not depend on the button's
        // enabled state being up to date.
        if (state_.canUse()) answer(std::optional<std::string>(state_.selection));
    });
}

void StagingShortageDialog::showRows() {
    picker->clear();
    for (const StagingShortageState::Row& r : state_.rows())
        picker->addItem(QString::fromStdString(r.text), QString::fromStdString(r.value));
    // findData gives -1 when no row holds the selection, and the picker then shows no current row.
    picker->setCurrentIndex(picker->findData(QString::fromStdString(state_.selection)));
    useButton->setEnabled(state_.canUse());
}

QuestionView* makeQuestionView(const QuestionHome& home, std::shared_ptr<DialogRequest> request,
                               const question::StagingShortage& q) {
    return new StagingShortageDialog(std::move(request), q, home.chooseFolder, home.host);
}

}  // namespace ferrow
