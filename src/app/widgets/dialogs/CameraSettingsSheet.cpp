/*
 * Builds the sheet from the last Avata report the model can give: a subtitle, a summary lamp, a
 * scrolling stack of cards, a reminder switch and the buttons. The constructor makes only the
 * outer layout; reload() empties it and fills it again, so it can run whenever the report may have
 * changed. Without a report it stops early at one line of text and OK. Texts and lamp colours come
 * from CameraSettingsState and AvataSettings, and the buttons act through the model's sheets.
 */
#include "app/widgets/dialogs/CameraSettingsSheet.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/views/dialogs/CameraSettingsState.hpp"
#include "app/widgets/dialogs/SheetLook.hpp"
#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/owner/AppModel.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "foundation/ClockText.hpp"

namespace ferrow {

namespace {

// The card of one settings combination.
QWidget* rowCard(const AvataSettings::Row& row, QWidget* parent) {
    auto* card = new TintedBox(Theme::system::gray.withOpacity(0.12), 8, 10, parent);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(5);
    auto* count = new QLabel(QString::fromStdString(CameraSettingsState::clipCount(row.clips)), card);
    QFont semibold = appFont(12);
    semibold.setWeight(QFont::DemiBold);
    count->setFont(semibold);
    column->addWidget(count);
    for (const auto& lamp : AvataSettings::lamps(row.combo)) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        auto* dot = new LampDot(9, CameraSettingsState::colour(lamp.light), card);
        line->addWidget(dot, 0, Qt::AlignVCenter);
        auto* label = new QLabel(QString::fromStdString(lamp.label), card);
        label->setFont(appFont(12));
        // One fixed width for the labels lines up the values of all lamps in a column.
        label->setFixedWidth(110);
        line->addWidget(label);
        auto* value = new QLabel(QString::fromStdString(lamp.value), card);
        QFont medium = appFont(12);
        medium.setWeight(QFont::Medium);
        value->setFont(medium);
        line->addWidget(value, 1);
        column->addLayout(line);
        if (!lamp.tip.empty()) {
            auto* tip = new QLabel(QString::fromStdString(lamp.tip), card);
            tip->setFont(appFont(11));
            tip->setWordWrap(true);
            setTextColour(tip, Theme::system::secondaryText);
            // 17 is the dot's 9 plus the line's spacing of 8, so the tip starts under the label
            // and not under the dot.
            tip->setContentsMargins(17, 0, 0, 0);
            column->addWidget(tip);
        }
    }
    return card;
}

}  // namespace

// The dialog value goes unnamed because the contents come from the report alone. The layout is
// made once, here, as a widget that has a layout does not accept another.
CameraSettingsSheet::CameraSettingsSheet(AppModel& model, const FirstRunDialog&, QWidget* parent)
    : QWidget(parent), model_(model) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(12);
    reload();
}

void CameraSettingsSheet::reload() {
    clearLayout(layout_);
    // Shortcuts are children of the widget, not items of its layout, so they are removed
    // separately. Two active shortcuts on one key would make Qt report it as ambiguous instead of
    // pressing the button.
    for (auto* shortcut : findChildren<QShortcut*>(Qt::FindDirectChildrenOnly)) shortcut->deleteLater();

    const auto& a = model_.sheets().actions();
    const auto report = a.lastAvataReport ? a.lastAvataReport() : std::nullopt;
    auto* buttons = trailingButtonRow();
    auto* ok = sheetButton("OK", report.has_value(), Theme::sky, this);
    connect(ok, &QPushButton::clicked, this, [this] { model_.sheets().closeFirstRun(); });

    // OK is the sheet's only way out, with or without a report.
    bindKey(this, ok, QKeySequence(Qt::Key_Escape));
    // The switch, the help button and the Return and Enter keys are set up only past this point.
    if (!report) {
        layout_->addWidget(
            sheetLabel("No Avata 2 card has been read yet.", Theme::TextStyle::body, false, Theme::system::primaryText, this));
        buttons->addWidget(ok);
        layout_->addLayout(buttons);
        return;
    }

    layout_->addWidget(sheetTitle("Your Avata 2 camera settings", this));
    layout_->addWidget(sheetCaption(CameraSettingsState::subtitle(*report), Theme::system::secondaryText, this));

    const auto summary = CameraSettingsState::summary(*report);
    auto* summaryRow = new QHBoxLayout;
    summaryRow->setSpacing(8);
    auto* dot = new LampDot(12, summary.lamp, this);
    dot->setObjectName("summaryLamp");
    summaryRow->addWidget(dot, 0, Qt::AlignVCenter);
    auto* headline = sheetLabel(summary.text, Theme::TextStyle::headline, true, Theme::system::primaryText, this);
    headline->setObjectName("summary");
    summaryRow->addWidget(headline, 1);
    layout_->addLayout(summaryRow);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget(scroll);
    auto* cards = new QVBoxLayout(inner);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(10);
    for (const auto& row : report->rows) cards->addWidget(rowCard(row, inner));
    // Takes the spare height below the last card, so that a few cards stay together at the top.
    cards->addStretch(1);
    scroll->setWidget(inner);
    // At most 360 points high; less when the cards need less.
    inner->adjustSize();
    scroll->setMaximumHeight(360);
    // Cards that need 220 give a minimum of 220; cards that need 900 give 360, equal to the
    // maximum, so the height is fixed and the rest scrolls.
    scroll->setMinimumHeight(std::min(360, inner->sizeHint().height()));
    layout_->addWidget(scroll);

    auto* quiet = new QCheckBox("Don't show this when every clip is ready", this);
    quiet->setObjectName("quiet");
    quiet->setFont(appFont(Theme::TextStyle::caption));
    // Set before the signal is connected, so that showing the saved choice does not save it again.
    quiet->setChecked(a.avataQuiet && a.avataQuiet());
    connect(quiet, &QCheckBox::toggled, this, [this, quiet](bool on) {
        if (!model_.sheets().actions().setAvataQuiet) return;
        // A switch the preferences could not keep goes back and says why.
        if (const Result<void> saved = model_.sheets().actions().setAvataQuiet(on); !saved) {
            // Without the block, setting the box back would emit toggled and run this handler
            // again, with a second save of the opposite value.
            const QSignalBlocker still(quiet);
            quiet->setChecked(!on);
            model_.log().add(ClockText::prefix() + "Camera-settings reminder switch NOT saved — " +
                              saved.error().message + ".",
                          "fail");
        }
    });
    layout_->addWidget(quiet);

    auto* help = sheetButton("What are the best settings?", false, Theme::sky, this);
    makeSmall(help);
    connect(help, &QPushButton::clicked, this, [this] {
        // Closing may end this sheet: only the model is used afterwards.
        AppModel& model = model_;
        model.sheets().closeFirstRun();
        if (model.sheets().actions().openHelp) model.sheets().actions().openHelp("avata2-settings");
    });
    // Index 0 puts the help button ahead of everything already in the row.
    buttons->insertWidget(0, help);
    buttons->addWidget(ok);
    layout_->addLayout(buttons);
    bindKey(this, ok, QKeySequence(Qt::Key_Return));
    bindKey(this, ok, QKeySequence(Qt::Key_Enter));
}

}  // namespace ferrow
