/*
 * Shows why a card could not be read and lets the pilot ask again. CardPermissionState holds the
 * message, the waiting flag and the retry number; refresh() copies them to the widgets after a
 * change. askAgain() starts a numbered retry, hands the model's action a callback, and lets the
 * state decide whether the answer closes the sheet, keeps it or counts for nothing.
 */
#include "app/widgets/dialogs/CardPermissionSheet.hpp"

#include <QKeySequence>
#include <QVBoxLayout>

#include "app/owner/AppModel.hpp"
#include "app/models/SheetsModel.hpp"

namespace ferrow {

namespace {

// "**word**" shown in bold, the rest as plain text.
QString withEmphasis(const std::string& text) {
    // "a **b** c" splits into "a ", "b" and " c", so the odd parts are the bold ones. Empty parts
    // are kept, which holds the count right when the text starts with the marks.
    const QStringList parts = QString::fromStdString(text).split("**");
    QString html;
    for (int i = 0; i < parts.size(); ++i) {
        // Escaped before the tags are added, so a "<" or "&" in the text shows as itself.
        const QString escaped = parts[i].toHtmlEscaped();
        html += i % 2 ? "<b>" + escaped + "</b>" : escaped;
    }
    return html;
}

}  // namespace

CardPermissionSheet::CardPermissionSheet(AppModel& model, const FirstRunDialog& dialog, QWidget* parent)
    : QWidget(parent), model_(model), dialog_(dialog) {
    // For another kind of dialog get_if gives null and the card keeps its default.
    if (const auto* perm = std::get_if<FirstRunSheet::CardPermission>(&dialog)) state_.card = perm->card;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(sheetTitle(state_.title(), this));
    auto* explanation = sheetLabel("", Theme::TextStyle::body, false, Theme::system::primaryText, this);
    explanation->setTextFormat(Qt::RichText);
    explanation->setText(withEmphasis(CardPermissionState::explanation()));
    layout->addWidget(explanation);

    message_ = sheetCaption("", Theme::system::red, this);
    message_->setObjectName("message");
    layout->addWidget(message_);
    busy_ = busyRow("Waiting for your answer\u2026", this);
    busy_->setObjectName("waiting");
    layout->addWidget(busy_);

    auto* buttons = new QHBoxLayout;
    auto* privacy = sheetButton("Open the Card's Folder", false, Theme::sky, this);
    auto* notNow = sheetButton("Not Now", false, Theme::sky, this);
    ask_ = sheetButton("Ask Again \u25b6", true, Theme::sky, this);
    ask_->setObjectName("ask");
    buttons->addWidget(privacy);
    buttons->addStretch(1);
    buttons->addWidget(notNow);
    buttons->addWidget(ask_);
    layout->addLayout(buttons);
    bindKey(this, notNow, QKeySequence(Qt::Key_Escape));
    bindKey(this, ask_, QKeySequence(Qt::Key_Return));
    bindKey(this, ask_, QKeySequence(Qt::Key_Enter));
    connect(privacy, &QPushButton::clicked, this, [this] {
        if (model_.sheets().actions().openPrivacySettings) model_.sheets().actions().openPrivacySettings();
    });
    connect(notNow, &QPushButton::clicked, this, [this] { model_.sheets().closeFirstRun(); });
    connect(ask_, &QPushButton::clicked, this, &CardPermissionSheet::askAgain);

    refresh();
}

void CardPermissionSheet::askAgain() {
    // Checked here too, as askAgain() is public and can be called without the button.
    if (!state_.askEnabled()) return;
    const int retry = state_.startRetry();
    refresh();
    if (!model_.sheets().actions().askCardPermissionAgain) return;
    // A weak reference does not prolong the marker's life, so it expires with the sheet; the
    // callback tests it before it touches any member.
    std::weak_ptr<int> alive = alive_;
    AppModel* model = &model_;
    const FirstRunDialog mine = dialog_;
    model_.sheets().actions().askCardPermissionAgain(state_.card, [this, alive, model, mine, retry](bool readable) {
        // The sheet may have been closed (and another shown) while the
        // system waited for the pilot: then the answer changes no sheet.
        if (alive.expired()) return;
        const bool open = model->sheets().shown() && *model->sheets().shown() == mine;
        // The retry number lets the state tell this answer from that of another attempt.
        switch (state_.finishRetry(retry, readable, open)) {
            case CardPermissionState::Then::close: model->sheets().closeFirstRun(); break;
            case CardPermissionState::Then::stay: refresh(); break;
            case CardPermissionState::Then::ignore: break;
        }
    });
}

void CardPermissionSheet::refresh() {
    message_->setText(QString::fromStdString(state_.message));
    message_->setVisible(!state_.message.empty());
    busy_->setVisible(state_.working);
    ask_->setEnabled(state_.askEnabled());
}

}  // namespace ferrow
