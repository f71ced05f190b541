/*
 * Edits whether and where local copies are kept, and stores the result only after the rules in
 * LocalCopyState accept it. The widgets write into state_, and refresh() draws the sheet from
 * state_ and probing_. Both "Save" and "Confirm" go through submit(), which may first test the
 * folder in the background, then asks the rules and hands their outcome to apply(). That either
 * stores the settings and closes the sheet, or redraws it with the error or the confirmation.
 */
#include "app/widgets/dialogs/LocalCopySheet.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/owner/AppModel.hpp"
#include "app/models/SheetsModel.hpp"

namespace ferrow {

LocalCopySheet::LocalCopySheet(AppModel& model, const FirstRunDialog& dialog, QWidget* parent)
    : QWidget(parent), model_(model), work_(model.queue(), "local-copy", BackgroundWork::Ending::leave) {
    setObjectName("localCopy");
    // Stays false when the dialog holds another kind of sheet than LocalCopy.
    bool firstRun = false;
    if (const auto* local = std::get_if<FirstRunSheet::LocalCopy>(&dialog)) firstRun = local->firstRun;
    // The callbacks may be unset: without them the sheet starts from default settings and an empty
    // folder suggestion.
    const auto& a = model_.sheets().actions();
    state_ = LocalCopyState::opened(firstRun, a.localRepoSettings ? a.localRepoSettings() : LocalRepoSettings{},
                                    a.localCopyFolder ? a.localCopyFolder() : std::string(), a.cloudSynced);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(sheetTitle("Keep your own copy of every offload", this));
    layout->addWidget(sheetCaption(
        "This folder is Ferrow's storage area. While an offload runs, its working files live in a hidden folder here; "
        "after the upload is verified they are either kept as your local copy (turn this on) or deleted (turn it off). "
        "Nothing is copied twice, so the copy you keep needs no extra space. Kept files include the copyright, mission "
        "and camera details Ferrow adds. Use a drive with plenty of room \u2014 and not Documents or Desktop if a cloud "
        "drive syncs them.",
        Theme::system::primaryText, this));

    on_ = new QCheckBox("Save a local copy", this);
    on_->setObjectName("on");
    on_->setChecked(state_.on);
    // Connected after setChecked, so filling the box from the state does not run the handler.
    connect(on_, &QCheckBox::toggled, this, [this](bool on) { state_.on = on; });
    layout->addWidget(on_);

    path_ = sheetLabel(state_.path, Theme::TextStyle::body, false, Theme::system::primaryText, this);
    path_->setObjectName("path");
    path_->setFont(monoFont(Theme::pointSize(Theme::TextStyle::body)));
    // Room for two lines of the path plus 2 pixels: a line spacing of 17 gives 36.
    path_->setMaximumHeight(QFontMetrics(path_->font()).lineSpacing() * 2 + 2);
    layout->addWidget(path_);

    auto* chooseRow = new QHBoxLayout;
    auto* chooseButton = choose_ = sheetButton("Choose Folder\u2026", false, Theme::sky, this);
    chooseButton->setObjectName("chooseFolder");
    connect(chooseButton, &QPushButton::clicked, this, &LocalCopySheet::choose);
    chooseRow->addWidget(chooseButton);
    chooseRow->addStretch(1);
    layout->addLayout(chooseRow);

    error_ = sheetCaption("", Theme::system::red, this);
    error_->setObjectName("error");
    layout->addWidget(error_);
    busy_ = busyRow("Checking that Ferrow can write to the folder\u2026", this);
    busy_->setObjectName("probing");
    layout->addWidget(busy_);

    confirmArea_ = new QWidget(this);
    auto* confirmLayout = new QVBoxLayout(confirmArea_);
    confirmLayout->setContentsMargins(0, 0, 0, 0);
    confirmLayout->setSpacing(10);
    confirmLayout->addWidget(divider(confirmArea_));
    confirmLayout->addWidget(sheetCaption(
        "This changes where (or whether) local copies are kept. Files already saved stay where they are.",
        Theme::system::primaryText, confirmArea_));
    phrase_ = new QLineEdit(confirmArea_);
    phrase_->setObjectName("phrase");
    phrase_->setPlaceholderText(QString::fromStdString(LocalCopyState::placeholder()));
    // Each keystroke decides anew whether "Confirm" is enabled. confirm_ is created only further
    // down, so nothing may change this field's text before then.
    connect(phrase_, &QLineEdit::textChanged, this, [this](const QString& text) {
        state_.phrase = text.toStdString();
        confirm_->setEnabled(state_.confirmEnabled() && !probing_);
    });
    confirmLayout->addWidget(phrase_);
    auto* confirmRow = new QHBoxLayout;
    auto* cancelConfirm = sheetButton("Cancel", false, Theme::sky, confirmArea_);
    cancelConfirm->setObjectName("cancelConfirmation");
    confirm_ = sheetButton("Confirm", true, Theme::system::red, confirmArea_);
    confirm_->setObjectName("confirm");
    confirmRow->addWidget(cancelConfirm);
    confirmRow->addWidget(confirm_);
    confirmRow->addStretch(1);
    confirmLayout->addLayout(confirmRow);
    layout->addWidget(confirmArea_);
    connect(cancelConfirm, &QPushButton::clicked, this, [this] {
        state_.cancelConfirmation();
        refresh();
    });
    connect(confirm_, &QPushButton::clicked, this, [this] { submit(true); });

    editRow_ = new QWidget(this);
    auto* buttons = trailingButtonRow();
    editRow_->setLayout(buttons);
    auto* leave = sheetButton(state_.leaveTitle(), false, Theme::sky, editRow_);
    leave->setObjectName("leave");
    auto* save = save_ = sheetButton("Save", true, Theme::sky, editRow_);
    save->setObjectName("save");
    buttons->addWidget(leave);
    buttons->addWidget(save);
    layout->addWidget(editRow_);
    // Leaves without storing anything: edits made so far live only in state_.
    connect(leave, &QPushButton::clicked, this, [this] { model_.sheets().closeFirstRun(); });
    // Escape takes the way out shown: out of the confirmation, else out
    // of the sheet.
    bindKey(this, {cancelConfirm, leave}, QKeySequence(Qt::Key_Escape));
    connect(save, &QPushButton::clicked, this, [this] { submit(false); });

    refresh();
}

// Taken from the model at each call, so the rules see the callbacks as they are now. Each of them
// may be unset and has to be tested before it is called.
LocalCopyState::Checks LocalCopySheet::checks() const {
    const auto& a = model_.sheets().actions();
    return {a.localRepoSettings, a.cloudSynced, a.probeWritable};
}

void LocalCopySheet::submit(bool confirming) {
    // A second submit during a running test is dropped, so two answers never compete for the same
    // state.
    if (probing_) return;
    LocalCopyState::Checks now = checks();
    // A copy, because the background test needs the path as it was at the click, whatever happens
    // to state_ meanwhile.
    const std::string path = state_.path;
    // Only a folder the rules would test is tried: not while switched off,
    // without a folder, before the phrase is typed, or when the cloud drive
    // syncs it (it is refused before anything is written there).
    const bool tried = now.probeWritable && state_.on && !path.empty() && (!confirming || state_.confirmEnabled()) &&
                       !(now.cloudSynced && now.cloudSynced(path));
    // Without a test the rules decide at once. For example, with the box off and a folder set,
    // "Save" goes straight to state_.save() and no busy row appears.
    if (!tried) {
        apply(confirming ? state_.confirm(now) : state_.save(now));
        return;
    }
    // Set before refresh(), which reads it to show the busy row and lock the controls.
    probing_ = true;
    refresh();
    // The first function runs in the background and holds only copies, no pointer to the sheet,
    // since it may still be stuck on a drive after the sheet has gone. The second one takes the
    // result and may use the sheet.
    work_.run<std::optional<std::string>>(
        [probe = now.probeWritable, path](std::stop_token) { return probe(path); },
        [this, confirming, path](std::optional<std::string> problem) {
            // Cleared before apply(), whose refresh() would otherwise leave the controls locked
            // and the busy row showing.
            probing_ = false;
            LocalCopyState::Checks tested = checks();
            // The rules ask for a write test themselves, so they get one that replays the result
            // and does not touch the drive again. The result counts for the tested folder only: if
            // "/a" was tested and the rules now ask about "/b", they get the error text instead.
            // An empty optional means no problem.
            tested.probeWritable = [path, problem](const std::string& folder) -> std::optional<std::string> {
                return folder == path ? problem : std::optional<std::string>("The folder changed while it was checked.");
            };
            apply(confirming ? state_.confirm(tested) : state_.save(tested));
        });
}

// Changes state_.path only; the folder is tested and stored later, through submit(). A cancelled
// choice leaves everything as it was.
void LocalCopySheet::choose() {
    ChooseRequest request;
    request.directories = true;
    request.canCreateDirectories = true;
    request.start = state_.path;
    request.message = "Choose where to keep your local copy";
    if (const auto picked = chooseWith(model_.sheets().actions(), request, this)) {
        state_.path = *picked;
        refresh();
    }
}

// Only Outcome::apply stores and closes. After closeFirstRun() the sheet is not touched again,
// hence the return before refresh().
void LocalCopySheet::apply(LocalCopyState::Outcome outcome) {
    if (outcome == LocalCopyState::Outcome::apply) {
        if (model_.sheets().actions().applyLocalRepo) model_.sheets().actions().applyLocalRepo(state_.on, state_.path);
        model_.sheets().closeFirstRun();
        return;
    }
    refresh();
}

// Has to run after each change of state_ or probing_ that the sheet should show. The "leave"
// button is not locked during a test, so a stalled drive does not hold the pilot here.
void LocalCopySheet::refresh() {
    busy_->setVisible(probing_);
    on_->setEnabled(!probing_);
    choose_->setEnabled(!probing_);
    save_->setEnabled(!probing_);
    path_->setText(QString::fromStdString(state_.path));
    error_->setText(QString::fromStdString(state_.error));
    error_->setVisible(!state_.error.empty());
    confirmArea_->setVisible(state_.confirming);
    editRow_->setVisible(!state_.confirming);
    if (!state_.confirming) {
        // Put away, the confirmation loses its typed phrase, so it starts empty the next time.
        // With signals blocked, clearing touches the field alone and not state_.phrase.
        const QSignalBlocker block(phrase_);
        phrase_->clear();
    }
    // Needed here as well as in the text handler, which does not run while the field's signals are
    // blocked.
    confirm_->setEnabled(state_.confirmEnabled() && !probing_);
    // The sheet's keys go where the pilot goes on (the window gives them to
    // this control when the sheet opens).
    const LocalCopyState::Keys now = state_.keysOn();
    QWidget* keys = now == LocalCopyState::Keys::phrase ? static_cast<QWidget*>(phrase_) : save_;
    setFocusProxy(keys);
    // The confirmation shown or put away while the sheet has the keys: they
    // move with it.
    if (keysOn_ && *keysOn_ != now && isAncestorOf(QApplication::focusWidget())) keys->setFocus(Qt::OtherFocusReason);
    // Kept for the next comparison. On the first refresh keysOn_ is still empty, so building the
    // sheet moves no focus; when "Save" then opens the confirmation, the keys go from save_ to
    // phrase_.
    keysOn_ = now;
}

}  // namespace ferrow
