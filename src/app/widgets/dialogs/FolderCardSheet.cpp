/*
 * Lets the pilot pick a folder and a card name, checks both, and starts an offload from them. The
 * rules live in state_: handlers and background results change it, then refresh() copies it into
 * the widgets. Choosing a folder starts a background look, whose result goes through applyScan();
 * start() readies the folder in the background and then hands it to the model, which closes the
 * sheet when it accepts. The names of the mounted drives arrive separately through readDrives().
 * Both the look and the preparation run in work_, so their background functions get copies and
 * leave the widgets alone.
 */
#include "app/widgets/dialogs/FolderCardSheet.hpp"
#include "app/widgets/dialogs/ButtonAccessKeys.hpp"

#include <QApplication>
#include <QDir>
#include <QFocusEvent>
#include <QTimer>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/owner/AppModel.hpp"
#include "app/models/SheetsModel.hpp"

namespace ferrow {

FolderCardSheet::FolderCardSheet(AppModel& model, const FirstRunDialog&, QWidget* parent)
    : QWidget(parent), model_(model), context_(readContext()), work_(model.queue(), "folder-card") {
    // The state needs the context to open, and the flag tells it whether a reader for the mounted
    // drives' names exists. Without a reader there is no answer to wait for.
    state_ = FolderCardState::opened(context_, bool(model_.sheets().actions().folderCardMountedNames));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(sheetTitle("Open Folder as Card", this));
    layout->addWidget(sheetLabel("For footage that was copied off a card by hand: choose the folder and give it a card "
                                 "name. Ferrow then offloads it exactly as if the card had been inserted, and deletes "
                                 "the folder after the upload is verified.",
                                 Theme::TextStyle::callout, false, Theme::system::secondaryText, this));

    auto* folderRow = new QHBoxLayout;
    folder_ = new ElidedTextLabel(this);
    folder_->setObjectName("folder");
    folder_->setFont(monoFont(Theme::pointSize(Theme::TextStyle::body)));
    // The ignored width lets a long path be cut short in the label instead of widening the whole
    // sheet.
    folder_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    folderRow->addWidget(folder_, 1);
    auto* chooseButton = choose_ = sheetButton("Choose Folder\u2026", false, Theme::sky, this);
    chooseButton->setObjectName("choose");
    connect(chooseButton, &QPushButton::clicked, this, &FolderCardSheet::choose);
    chooseButton->installEventFilter(this);
    folderRow->addWidget(chooseButton);
    layout->addLayout(folderRow);

    folderLine_ = sheetCaption("", Theme::system::secondaryText, this);
    folderLine_->setObjectName("folderLine");
    layout->addWidget(folderLine_);
    busy_ = busyRow("Checking the folder for files stored only in the cloud drive\u2026", this);
    layout->addWidget(busy_);
    drivesRow_ = busyRow("Reading the names of the mounted drives\u2026", this);
    drivesRow_->setObjectName("readingDrives");
    layout->addWidget(drivesRow_);
    startingRow_ = busyRow("Getting the folder ready for the offload\u2026", this);
    startingRow_->setObjectName("starting");
    layout->addWidget(startingRow_);

    cloudBox_ = new TintedBox(Theme::system::orange.withOpacity(0.12), 6, 8, this);
    auto* box = new QVBoxLayout(cloudBox_);
    box->setContentsMargins(8, 8, 8, 8);
    box->setSpacing(4);
    cloudHeadline_ = sheetLabel("", Theme::TextStyle::callout, true, Theme::system::primaryText, cloudBox_);
    cloudDownload_ = sheetCaption("", Theme::system::primaryText, cloudBox_);
    cloudICloud_ = sheetCaption("", Theme::system::primaryText, cloudBox_);
    cloudShortfall_ = sheetLabel("", Theme::TextStyle::caption, true, Theme::system::red, cloudBox_);
    cloudShortfall_->setObjectName("shortfall");
    for (auto* l : {cloudHeadline_, cloudDownload_, cloudICloud_, cloudShortfall_}) box->addWidget(l);
    layout->addWidget(cloudBox_);
    iCloudLine_ = sheetCaption("", Theme::system::orange, this);
    layout->addWidget(iCloudLine_);

    auto* nameGroup = new QVBoxLayout;
    nameGroup->setSpacing(4);
    nameGroup->addWidget(sheetCaption("Card name (up to " + std::to_string(FolderCardState::nameLimit) + " characters)",
                                      Theme::system::secondaryText, this));
    auto* nameRow = new QHBoxLayout;
    name_ = new QLineEdit(QString::fromStdString(state_.name), this);
    name_->setObjectName("name");
    name_->setPlaceholderText("FLD_PC.1");
    name_->setFont(monoFont(Theme::pointSize(Theme::TextStyle::title3)));
    // This also runs when readDrives() puts a suggested name into the field; the state then gets
    // back the value it already holds.
    connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) {
        state_.name = text.toStdString();
        refresh();
    });
    nameRow->addWidget(name_, 1);
    counter_ = sheetCaption("", Theme::system::secondaryText, this);
    counter_->setObjectName("counter");
    counter_->setWordWrap(false);
    nameRow->addWidget(counter_, 0, Qt::AlignBaseline);
    nameGroup->addLayout(nameRow);
    layout->addLayout(nameGroup);

    problems_ = new QVBoxLayout;
    problems_->setSpacing(2);
    layout->addLayout(problems_);
    knownNote_ = sheetCaption("A card with this name was offloaded before; the footage goes into the same server folder.",
                              Theme::system::orange, this);
    layout->addWidget(knownNote_);
    layout->addWidget(sheetCaption("Network drives (NAS, SMB, AFP) are not allowed. Only the folder's DCIM contents are "
                                   "uploaded; the folder is removed afterwards when nothing else is left in it.",
                                   Theme::system::secondaryText, this));

    auto* buttons = trailingButtonRow();
    cancel_ = sheetButton("Cancel", false, Theme::sky, this);
    auto* cancel = cancel_;
    primary_ = sheetButton("Offload", true, Theme::sky, this);
    primary_->setObjectName("primary");
    buttons->addWidget(cancel);
    buttons->addWidget(primary_);
    layout->addLayout(buttons);
    bindKey(this, cancel, QKeySequence(Qt::Key_Escape));
    bindKey(this, primary_, QKeySequence(Qt::Key_Return));
    connect(cancel, &QPushButton::clicked, this, [this] {
        // Once a start is under way the sheet has to stay until the answer comes, because a
        // refusal is shown in it.
        if (!state_.starting) model_.sheets().closeFirstRun();
    });
    connect(primary_, &QPushButton::clicked, this, &FolderCardSheet::start);

    // The first refresh comes before the names are asked for, so the sheet is complete even if the
    // reader answers straight away.
    refresh();
    readDrives();
}

FolderCardState::Context FolderCardSheet::readContext() const {
    const auto& a = model_.sheets().actions();
    // The middle list, the mounted drives' names, starts empty and is filled by readDrives(). An
    // action that is not set counts as an empty list.
    return {a.folderCardKnownNames ? a.folderCardKnownNames() : std::vector<std::string>{},
            {},
            a.folderCardProtected ? a.folderCardProtected() : std::vector<std::filesystem::path>{}};
}

void FolderCardSheet::readDrives() {
    const auto& read = model_.sheets().actions().folderCardMountedNames;
    if (!state_.readingDrives || !read) return;
    read([sheet = QPointer<FolderCardSheet>(this)](std::vector<std::string> names) {
        if (!sheet) return;  // the sheet went before the answer came
        // When the state turns the answer down, the widgets are left as they are.
        if (!sheet->state_.drivesRead(sheet->context_, std::move(names))) return;
        // Follows the suggestion only while the pilot has not typed a name.
        if (sheet->name_->text().toStdString() != sheet->state_.name)
            sheet->name_->setText(QString::fromStdString(sheet->state_.name));
        sheet->refresh();
    });
}

void FolderCardSheet::choose() {
    ChooseRequest request;
    request.directories = true;
    request.canCreateDirectories = false;
    request.start = (QDir::homePath() + "/Desktop").toStdString();
    request.prompt = "Choose";
    request.message =
        "Choose the folder that holds the card's footage (the folder that contains DCIM, or the clips themselves).";
    const auto picked = chooseWith(model_.sheets().actions(), request, this);
    // A cancelled or empty choice leaves the earlier folder, and any look still running for it,
    // untouched.
    if (!picked || picked->empty()) return;
    const std::filesystem::path folder(*picked);
    keysOnward_ = true;
    walk_.request_stop();  // an earlier folder's look is of no use any more
    // A stop source that was asked to stop stays that way, so the new look needs a fresh one; with
    // the old one it would be stopped before it began.
    walk_ = std::stop_source();
    state_.chose(folder);
    auto look = model_.sheets().actions().lookAtFolderCard;
    if (!look)
        look = [](const std::filesystem::path& f, const std::vector<std::filesystem::path>& guarded,
                  std::stop_token stop) { return FolderCardLook::read(f, guarded, stop); };
    // The first function runs in the background and holds its own copies of the folder, the
    // protected folders and the stop token. The second one touches the state and the widgets.
    work_.run<std::optional<FolderCardLook>>(
        [look = std::move(look), folder, guarded = context_.protectedFolders,
         chosen = walk_.get_token()](std::stop_token closing) {
            // The look takes a single token, so both reasons to stop are joined in one source. A
            // callback made after its token was already stopped runs at once, so a choice made
            // before this point is not missed. The source is declared first because the callbacks
            // refer to it and must be gone before it is.
            std::stop_source either;  // the sheet goes, or another folder is chosen
            const std::stop_callback onClose(closing, [&either] { either.request_stop(); });
            const std::stop_callback onChoice(chosen, [&either] { either.request_stop(); });
            return look(folder, guarded, either.get_token());
        },
        [this, folder](std::optional<FolderCardLook> result) {
            // The folder goes along with the result so that the state can match it against the
            // folder chosen by now. A look without a result changes nothing.
            if (result && state_.applyScan(folder, std::move(*result))) refresh();
        });
    refresh();
    keysOnward();
}

void FolderCardSheet::keysOnward() {
    if (!keysOnward_) return;
    const QWidget* focus = QApplication::focusWidget();
    if (focus && focus != choose_) return;  // the pilot went elsewhere, or the chooser is still open
    // Cleared before the focus moves, so one choice moves the keys once and later refreshes leave
    // the pilot's focus alone.
    keysOnward_ = false;
    (primary_->isEnabled() ? static_cast<QWidget*>(primary_) : name_)->setFocus(Qt::OtherFocusReason);
}

bool FolderCardSheet::eventFilter(QObject* watched, QEvent* event) {
    // The window given back after the folder dialog returns the keys to the
    // chooser: they go on from there.
    if (watched == choose_ && event->type() == QEvent::FocusIn && keysOnward_ &&
        static_cast<QFocusEvent*>(event)->reason() == Qt::ActiveWindowFocusReason) {
        // The move waits for the event loop because the chooser is still in the middle of
        // receiving the focus here.
        QTimer::singleShot(0, this, [sheet = QPointer<FolderCardSheet>(this)] {
            if (sheet) sheet->keysOnward();
        });
    }
    return QWidget::eventFilter(watched, event);
}

void FolderCardSheet::start() {
    // The method is public and can be called without the button, so it checks for itself what the
    // button's enabled state otherwise ensures.
    if (!state_.folder || !state_.ready(context_)) return;
    const auto& a = model_.sheets().actions();
    auto prepare = a.prepareFolderCard;
    if (!prepare) prepare = &FolderCardStart::prepare;
    // The protected folders as they are now: the storage area may have moved.
    auto guarded = a.folderCardProtected ? a.folderCardProtected() : context_.protectedFolders;
    // The state is marked before the work is queued, and the refresh then shows the busy row and
    // disables Cancel.
    state_.startAsked();
    refresh();
    work_.run<FolderCardStart>(
        [prepare = std::move(prepare), folder = *state_.folder, guarded = std::move(guarded)](std::stop_token) {
            return prepare(folder, guarded);
        },
        [this, name = state_.name](FolderCardStart prepared) {
            const auto& actions = model_.sheets().actions();
            // A start closes the sheet: nothing of it is touched after that.
            if (actions.startFolderCard && actions.startFolderCard(prepared, name)) return;
            // Reached when the start action is not set or returns false. The preparation's own
            // reason is shown if it gave one, otherwise the general sentence.
            state_.startRefused(prepared.refusal.value_or("The run could not be started."));
            refresh();
        });
}

// Writes the whole state into the widgets, so a handler only has to change the state and call
// this. It must not run before the constructor has made all the widgets, as it uses them without a
// check.
void FolderCardSheet::refresh() {
    const auto& ctx = context_;
    folder_->setText(QString::fromStdString(state_.folderText()));
    folder_->setToolTip(folder_->text());
    setTextColour(folder_, state_.folder ? Theme::system::primaryText : Theme::system::secondaryText);

    const auto line = state_.folderLine();
    folderLine_->setText(line ? QString::fromStdString(line->text) : QString());
    setTextColour(folderLine_, line && line->problem ? Theme::system::red : Theme::system::secondaryText);
    folderLine_->setVisible(line.has_value());
    busy_->setVisible(state_.scanning);
    drivesRow_->setVisible(state_.readingDrives);
    startingRow_->setVisible(state_.starting);
    cancel_->setEnabled(!state_.starting);

    const auto box = state_.cloudBox();
    cloudBox_->setVisible(box.has_value());
    // With no box the old texts stay in the hidden labels; they are written anew before the box is
    // seen again.
    if (box) {
        cloudHeadline_->setText(QString::fromStdString(box->headline));
        cloudDownload_->setText(QString::fromStdString(box->download));
        cloudICloud_->setText(QString::fromStdString(box->iCloud));
        cloudICloud_->setVisible(!box->iCloud.empty());
        cloudShortfall_->setText(QString::fromStdString(box->shortfall));
        cloudShortfall_->setVisible(!box->shortfall.empty());
    }
    const std::string iCloud = state_.iCloudLine();
    iCloudLine_->setText(QString::fromStdString(iCloud));
    iCloudLine_->setVisible(!iCloud.empty());

    // One list of problems decides the counter's colour, the red lines and the note about a known
    // card, so these can't contradict each other. The note about a known name appears only for a
    // name without problems.
    const auto problems = state_.nameProblems(ctx);
    counter_->setText(QString::fromStdString(state_.counterText()));
    setTextColour(counter_, problems.empty() ? Theme::system::secondaryText : Theme::system::red);
    clearLayout(problems_);
    for (const auto& p : problems) problems_->addWidget(sheetCaption(p, Theme::system::red, this));
    knownNote_->setVisible(problems.empty() && state_.known(ctx));

    ButtonAccessKeys::setText(primary_, buttonText(state_.primaryTitle()));
    primary_->setEnabled(state_.ready(ctx));
    // A finished look may have just enabled the primary button, so keys still waiting to leave the
    // chooser get their chance here.
    keysOnward();
}

}  // namespace ferrow
