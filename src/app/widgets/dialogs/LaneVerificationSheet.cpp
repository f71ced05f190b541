/*
 * Lists the fleet's devices with a lane picker each and reports the chosen lanes when the sheet is
 * finished. reload() fetches the devices and seen serials from the model's actions, loads them
 * into state_ and rebuilds the rows; it runs once at construction and again when the checkbox is
 * toggled. Picks go into state_ as they are made, and finish() reads them from there, so the row
 * widgets hold nothing that has to be saved.
 */
#include "app/widgets/dialogs/LaneVerificationSheet.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/widgets/dialogs/SheetLook.hpp"
#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/owner/AppModel.hpp"
#include "app/models/SheetsModel.hpp"

namespace ferrow {

LaneVerificationSheet::LaneVerificationSheet(AppModel& model, const FirstRunDialog& dialog, QWidget* parent)
    : QWidget(parent), model_(model) {
    // Any other kind of sheet leaves the flag at the state's default. It is only carried through
    // to finish().
    if (const auto* lanes = std::get_if<FirstRunSheet::LaneVerify>(&dialog)) state_.manual = lanes->manual;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(sheetTitle("Verify Fleet Lanes", this));
    layout->addWidget(sheetCaption(
        "Confirm where each of your aircraft and cameras is sent. Changes apply from the next card.",
        Theme::system::secondaryText, this));

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("laneList");
    scroll->setFixedHeight(260);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    auto* inner = new QWidget(scroll);
    rows_ = new QVBoxLayout(inner);
    rows_->setContentsMargins(6, 6, 6, 6);
    rows_->setSpacing(4);
    scroll->setWidget(inner);
    layout->addWidget(scroll);

    showAll_ = new QCheckBox(this);
    showAll_->setObjectName("showAll");
    connect(showAll_, &QCheckBox::toggled, this, [this](bool on) {
        state_.showAll = on;
        reload();
    });
    layout->addWidget(showAll_);

    auto* buttons = new QHBoxLayout;
    auto* keep = sheetButton("Keep Current Lanes", false, Theme::sky, this);
    auto* confirm = sheetButton("Confirm Lanes \u25b6", true, Theme::sky, this);
    buttons->addWidget(keep);
    buttons->addStretch(1);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);
    connect(keep, &QPushButton::clicked, this, [this] { finish(true); });
    connect(confirm, &QPushButton::clicked, this, [this] { finish(false); });
    // The keys start on the sheet's main action.
    setFocusProxy(confirm);

    reload();
}

void LaneVerificationSheet::reload() {
    // Either action may be unset; the list or the set is then empty, and the sheet still opens.
    const auto& actions = model_.sheets().actions();
    const auto all = actions.fleetDevices ? actions.fleetDevices() : std::vector<FleetDevice>{};
    const auto seen = actions.seenSerials ? actions.seenSerials() : std::set<std::string>{};
    state_.load(all, seen);

    clearLayout(rows_);
    for (const auto& device : state_.devices) {
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* name = sheetLabel(device.name, Theme::TextStyle::body, false, Theme::system::primaryText, row, false);
        h->addWidget(name, 1);
        auto* id = new QLabel(QString::fromStdString(device.id), row);
        id->setFont(monoFont(Theme::pointSize(Theme::TextStyle::caption)));
        setTextColour(id, Theme::system::secondaryText);
        h->addWidget(id);
        auto* picker = new QComboBox(row);
        // The device id in the object name makes each picker findable on its own.
        picker->setObjectName(QString::fromStdString("lane:" + device.id));
        picker->setFixedWidth(130);
        for (auto lane : LaneVerifyState::laneChoices) picker->addItem(QString::fromUtf8(lane.data(), int(lane.size())));
        picker->setCurrentText(QString::fromStdString(state_.laneShown(device)));
        // This signal comes only from the pilot's own choice, not from setting the text in code,
        // so filling a row is not recorded as a pick. The id is copied because the loop's device
        // is gone from reach when the signal arrives.
        connect(picker, &QComboBox::activated, this, [this, picker, id = device.id](int) {
            state_.pick(id, picker->currentText().toStdString());
        });
        h->addWidget(picker);
        rows_->addWidget(row);
    }
    // The stretch takes the spare height, so a short list stays at the top.
    rows_->addStretch(1);

    // Without the block, setting the checkbox could emit toggled, whose handler calls reload()
    // again from inside this one.
    const QSignalBlocker block(showAll_);
    showAll_->setChecked(state_.showAll);
    showAll_->setText(QString::fromStdString(state_.toggleText()));
    showAll_->setVisible(state_.showsToggle());
}

void LaneVerificationSheet::finish(bool keep) {
    const auto& actions = model_.sheets().actions();
    // Keeping the lanes reports an empty map even if the pilot had already picked some, so those
    // picks are dropped.
    const auto changes = keep ? std::map<std::string, std::string>{} : state_.changes();
    // The action gets the devices in both cases and takes over the ending of the sheet; the sheet
    // closes itself only when no action is set.
    if (actions.finishLaneVerify) actions.finishLaneVerify(state_.devices, changes, state_.manual);
    else model_.sheets().closeFirstRun();
}

}  // namespace ferrow
