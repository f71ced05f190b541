/*
 * Lays out a read-only sheet from top to bottom: the title and version, a grid of labelled values,
 * and a single OK button. The values are collected once in the constructor, partly through the
 * sheet actions, so an open sheet does not follow later changes. OK does not close the widget
 * itself but tells the sheets model to end the sheet.
 */
#include "app/widgets/dialogs/AboutSheet.hpp"

#include <QGridLayout>
#include <QKeySequence>
#include <QVBoxLayout>

#include "app/views/dialogs/AboutRows.hpp"
#include "app/widgets/dialogs/SheetLook.hpp"
#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/owner/AppModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/StatusModel.hpp"

namespace ferrow {

AboutSheet::AboutSheet(AppModel& model, const FirstRunDialog&, QWidget* parent) : QWidget(parent) {
    const auto& a = model.sheets().actions();
    // Each action is tested before it is called, since it may not be set. The upload summary then
    // reads "not set" and the others fall back to empty or default values. The values are given by
    // position, so their order matters.
    AboutRows::Inputs inputs{model.status().pilotID(), a.logsFolder ? a.logsFolder() : std::string(),
                             a.uploadSummary ? a.uploadSummary() : std::string("not set"),
                             a.stagingRoot ? a.stagingRoot() : std::string(),
                             a.localRepoSettings ? a.localRepoSettings() : LocalRepoSettings{}};

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(sheetLabel("Ferrow", Theme::TextStyle::title2, true, Theme::system::primaryText, this));
    auto* version = sheetLabel(AboutRows::versionLine(), Theme::TextStyle::body, false, Theme::system::primaryText, this);
    version->setObjectName("version");
    layout->addWidget(version);
    layout->addWidget(divider(this));

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    int r = 0;
    for (const auto& [label, value] : AboutRows::rows(inputs)) {
        grid->addWidget(sheetLabel(label, Theme::TextStyle::body, true, Theme::system::primaryText, this, false), r, 0,
                        Qt::AlignLeft | Qt::AlignTop);
        auto* v = sheetLabel(value, Theme::TextStyle::caption, false, Theme::system::primaryText, this, false);
        v->setFont(monoFont(Theme::pointSize(Theme::TextStyle::caption)));
        // Each value can be found by its row's label, which makes the label part of the object
        // name: changing the label changes the name.
        v->setObjectName(QString::fromStdString("value:" + label));
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(v, r, 1, Qt::AlignLeft | Qt::AlignTop);
        ++r;
    }
    // The value column takes the spare width, so the labels stay close to their values.
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    layout->addWidget(divider(this));

    auto* buttons = trailingButtonRow();
    auto* ok = sheetButton("OK", true, Theme::sky, this);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    // Qt treats the main Return key and the keypad's Enter as different keys, so each needs its
    // own binding.
    bindKey(this, ok, QKeySequence(Qt::Key_Return));
    bindKey(this, ok, QKeySequence(Qt::Key_Enter));
    bindKey(this, ok, QKeySequence(Qt::Key_Escape));  // its only way out
    // The model is captured by reference and must outlive the sheet. Having the sheet as context
    // ends the connection when it is destroyed.
    connect(ok, &QPushButton::clicked, this, [&model] { model.sheets().closeFirstRun(); });
}

}  // namespace ferrow
