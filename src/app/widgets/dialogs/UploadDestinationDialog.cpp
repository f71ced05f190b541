/*
 * Lets the user pick a destination for footage, fill in its settings, test it and save. The sheet_
 * model holds the data: handlers change it and then call apply(), which derives a fresh view state
 * and brings the widgets in line with it. The form is rebuilt when its shape changes and otherwise
 * just refilled. Key store access, provider loading and connection tests run as background work
 * whose results go into sheet_ and through apply() again. shown_ keeps the last state applied, so
 * it must be replaced after the comparisons with it.
 */
#include "app/widgets/dialogs/UploadDestinationDialog.hpp"
#include "app/widgets/dialogs/ButtonAccessKeys.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/widgets/dialogs/FolderChooser.hpp"
#include "app/widgets/dialogs/SheetParts.hpp"
#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"
#include "app/owner/AppModel.hpp"
#include "app/models/PilotIDModel.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/StorageModel.hpp"
#include "destinations/RcloneProviders.hpp"
#include "platform/SecretStore.hpp"

namespace ferrow {

namespace {

using View = UploadDestinationView::State;
using Field = UploadDestinationView::Field;

// What decides which controls the form has (the values left out): the form
// is built again only when this changes, so typing keeps its field.
View shapeOf(View state) {
    // The state is a copy, so clearing it leaves the caller's untouched. Typing changes a field's
    // value, which is blanked on both sides of the comparison, so the shapes stay equal; a
    // different set of fields leaves them unequal.
    for (auto& field : state.fields) {
        field.value.clear();
        field.on = false;
        field.selected.reset();
    }
    state.tabs.clear();
    state.testButton.clear();
    state.testEnabled = false;
    state.result.clear();
    state.resultColour = {};
    state.saveEnabled = false;
    // Which constant is used does not matter, as long as both compared states get the same one.
    // This keeps disabling the form during work from rebuilding it.
    state.formEnabled = true;
    return state;
}

// One tab: its title on one line, inset 8 left and right and 5 above and
// below, on a rounded background. The tabs share the sheet's width: a tab
// asks for its title at 80 % (the smallest it is drawn whole), needs no
// more than its insets, and given less than its title shrinks it to 80 %
// at most and cuts the rest. Six tabs never widen the sheet.
class TabButton : public QAbstractButton {
public:
    TabButton(const QString& title, QWidget* parent) : QAbstractButton(parent) {
        setText(title);
        setFont(appFont(Theme::TextStyle::body));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }
    void setBackground(const ThemeColor& colour) {
        background_ = colour;
        update();
    }
    QSize sizeHint() const override {
        // A title 100 wide asks for 80 + 16 = 96, where 16 is the two side insets; the 10 in the
        // height is the insets above and below.
        return {int(std::ceil(QFontMetrics(font()).horizontalAdvance(text()) * 0.8)) + 16,
                QFontMetrics(font()).height() + 10};
    }
    // Room for two ellipses beside the insets, so the layout may squeeze a tab well below its
    // title's width.
    QSize minimumSizeHint() const override { return {16 + QFontMetrics(font()).horizontalAdvance(QStringLiteral("…")) * 2, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(toQColor(background_));
        p.drawRoundedRect(QRectF(rect()), 6, 6);
        const QRect inside = rect().adjusted(8, 5, -8, -5);
        QFont f = font();
        const int natural = QFontMetrics(f).horizontalAdvance(text());
        const bool fits = natural <= inside.width();
        // With a title 100 wide and 90 inside, the scale is 0.9 and the title fits approximately.
        // With 60 inside, 0.6 is raised to 0.8 and the end is cut. The test for a width above zero
        // guards the division.
        if (!fits && natural > 0) {
            // Shrunk to 80 % at most; what still does not fit is cut.
            const double scale = std::max(0.8, double(inside.width()) / natural);
            // Qt refuses a point size of zero or less, hence the floor of 1.
            f.setPointSizeF(std::max(1.0, f.pointSizeF() * scale));
        }
        p.setFont(f);
        p.setPen(palette().color(QPalette::ButtonText));
        // A title that fits is drawn whole: eliding measures a little more
        // than its advance and would cut a title that fits exactly.
        p.drawText(inside, Qt::AlignCenter | Qt::TextSingleLine,
                   fits ? text() : QFontMetrics(f).elidedText(text(), Qt::ElideRight, inside.width()));
    }

private:
    ThemeColor background_ = Theme::system::gray.withOpacity(0.15);
};

}  // namespace

// Builds the fixed frame, loads the saved settings, draws, and then waits for the slower answers.
// The two kinds of background work are kept apart: one for the key store, one for providers and
// tests.
UploadDestinationDialog::UploadDestinationDialog(AppModel& model, const FirstRunSheet::Destination& sheet,
                                                 Services services, QWidget* parent)
    : QWidget(parent),
      model_(model),
      services_(std::move(services)),
      sheet_(sheet.flag),
      keyring_(model.queue(), "destination-secrets", BackgroundWork::Ending::leave),
      checks_(model.queue(), "destination-check", BackgroundWork::Ending::leave) {
    setObjectName("uploadDestination");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(SheetParts::heading("Where should your footage go?", this));
    // The tab row and the form slot start empty; apply() fills them.
    tabRow_ = new QHBoxLayout;
    tabRow_->setSpacing(6);
    column->addLayout(tabRow_);
    formSlot_ = new QVBoxLayout;
    formSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(formSlot_);
    layoutLine_ = SheetParts::caption({}, this);
    layoutLine_->setObjectName("layoutLine");
    column->addWidget(layoutLine_);

    auto* buttons = new QHBoxLayout;
    auto* cancelButton = new QPushButton("Cancel", this);
    cancelButton->setObjectName("cancel");
    buttons->addWidget(cancelButton);
    buttons->addStretch(1);
    saveButton_ = new QPushButton("Save && Continue ▶", this);
    saveButton_->setObjectName("save");
    SheetParts::makeProminent(saveButton_);
    saveButton_->setDefault(true);
    buttons->addWidget(saveButton_);
    column->addLayout(buttons);
    connect(cancelButton, &QPushButton::clicked, this, &UploadDestinationDialog::cancel);
    connect(saveButton_, &QPushButton::clicked, this, &UploadDestinationDialog::save);
    // The sheet's keys, while the keyboard is on it: Escape cancels; Return
    // presses the button that has the keyboard, else saves.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &UploadDestinationDialog::cancel);
    // The main Return key and the keypad's Enter have separate key codes, so they need a shortcut
    // each.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
            // A focused Cancel, link or test button takes the key, and a disabled one swallows it.
            // Other controls, such as a text field or a check box, fall through to save().
            if (focused && isAncestorOf(focused) && focused != saveButton_) {
                if (focused->isEnabled()) focused->click();
                return;
            }
            // This does not look at the save button's enabled state; beginSave() decides whether
            // there is a job.
            save();
        });
    }

    const JSONObject prefs = model_.prefs().store().load();
    std::shared_ptr<SecretStore> secrets = model_.secrets();
    // Must come before the key store is read, because secretsArrived() adds to the settings loaded
    // here. With no store, the place is passed as no value.
    sheet_.load(prefs, secrets ? std::optional<SecretPlace>(secrets->where()) : std::nullopt, services_.demoChoice);
    // Reading the key store can be slow, so it happens in the background. The task holds its own
    // copy of the settings and a share in the store, and so does not need the dialog for either.
    if (secrets) {
        keyring_.run<UploadDestinationSheet::StoredSecrets>(
            [prefs, secrets](std::stop_token) { return UploadDestinationSheet::readSecrets(prefs, *secrets); },
            [this](UploadDestinationSheet::StoredSecrets stored) {
                sheet_.secretsArrived(stored);
                apply();
            });
    }
    // Draws the form straight away; stored secrets are filled in by a later apply() when they
    // arrive.
    apply();
    loadProviders();
}

void UploadDestinationDialog::install(FirstRunHost& host, AppModel& model, Services services) {
    // The services are copied into the function, but the model is held by reference and must
    // outlive the host's use of it. std::get throws if the host passes another kind of dialog.
    host.setView("dest", [&model, services](const FirstRunDialog& dialog) -> QWidget* {
        return new UploadDestinationDialog(model, std::get<FirstRunSheet::Destination>(dialog), services);
    });
}

// Gives null for a key the present form does not have. A pointer from here is good until
// buildForm() next replaces the form.
QWidget* UploadDestinationDialog::field(const std::string& key) const {
    const auto found = fields_.find(key);
    return found == fields_.end() ? nullptr : found->second;
}

void UploadDestinationDialog::loadProviders() {
    const std::optional<std::string> rclone = services_.tools.rclone ? services_.tools.rclone() : std::nullopt;
    if (!rclone) {
        // Without the tool an empty list is still delivered, so the model gets its answer either
        // way.
        sheet_.providersArrived({});
        apply();
        return;
    }
    checks_.run<std::vector<RemoteProvider>>(
        [binary = *rclone](std::stop_token) { return RcloneProviders::load(binary); },
        [this](std::vector<RemoteProvider> providers) {
            sheet_.providersArrived(providers);
            apply();
        });
}

void UploadDestinationDialog::test() {
    // Both the default staging folder and the one in effect are handed to the test as places to
    // avoid; they may be the same.
    const std::vector<std::string> avoiding = {(model_.paths().support / "staging").string(),
                                               model_.storage().effectiveStagingRoot().string()};
    auto job = sheet_.beginTest(model_.pilot().forRuns(), avoiding);
    // No job means the model did not start a test, so nothing is drawn or queued.
    if (!job) return;
    // Shows the state that beginTest() set before the background work begins.
    apply();
    checks_.run<DestinationConnectionTest::Tested>(
        [job = *job, tools = services_.tools, run = services_.runTest](std::stop_token) {
            // A supplied test function replaces the real connection test entirely.
            return run ? run(job) : DestinationConnectionTest::run(job, tools);
        },
        [this, generation = job->generation](DestinationConnectionTest::Tested tested) {
            // The generation is the one the job was started with, so the model can tell which test
            // this result belongs to.
            sheet_.finishTest(generation, tested);
            apply();
            // The button that started the test lost the keys while it was
            // disabled: they go where the pilot goes on.
            QWidget* focus = QApplication::focusWidget();
            // No focus at all passes this test, since disabling the focused button can leave the
            // keyboard nowhere.
            if (focus && focus != this && !isAncestorOf(focus)) return;  // the pilot is elsewhere
            if (qobject_cast<QLineEdit*>(focus)) return;                   // typing in a field
            // Reads shown_, which the apply() above has just replaced with the state after the
            // test.
            switch (UploadDestinationView::keysAfterTest(shown_)) {
                case UploadDestinationView::Keys::save: saveButton_->setFocus(Qt::OtherFocusReason); break;
                case UploadDestinationView::Keys::test:
                    // The form may have been rebuilt without a test row while the test ran.
                    if (testButton_) testButton_->setFocus(Qt::OtherFocusReason);
                    break;
                case UploadDestinationView::Keys::unchanged: break;
            }
        });
}

// Saving takes two steps: the secrets are stored in the background, and then finishSave() gets the
// outcome together with the same job.
void UploadDestinationDialog::save() {
    auto job = sheet_.beginSave();
    if (!job) return;
    apply();
    keyring_.run<std::optional<std::string>>(
        [job = *job, secrets = model_.secrets()](std::stop_token) {
            return UploadDestinationSheet::storeSecrets(job, secrets.get());
        },
        [this, job = *job](std::optional<std::string> failure) {
            // A false result keeps the sheet open, so it is drawn again with whatever finishSave()
            // left in the model.
            if (!sheet_.finishSave(job, failure, model_.prefs(), model_.sheets())) apply();  // saved: the sheet is closed
        });
}

void UploadDestinationDialog::cancel() {
    if (!model_.sheets().shown()) return;  // closed already
    sheet_.cancel(model_.sheets());
}

void UploadDestinationDialog::chooseFolder() {
    QtFolderChooser standard;
    FolderChooser& chooser = services_.chooser ? *services_.chooser : standard;
    if (auto folder = chooser.chooseFolder(this, "Choose", "Choose the folder your footage should be copied into.")) {
        // The folder takes the same path as typed text, so the field is filled by fillForm() and
        // not set here.
        edited("folder", *folder);
    }
}

void UploadDestinationDialog::edited(const std::string& key, const std::string& value) {
    // This runs at each keystroke. The field being typed in survives because its value is not part
    // of the form's shape.
    sheet_.edit(key, value);
    apply();
}

void UploadDestinationDialog::apply() {
    // A full copy is taken before the widgets change, and the rest of the method works from it
    // alone.
    const View state = UploadDestinationView::state(sheet_);

    // The tab row: built again when the tabs change, restyled otherwise.
    if (!built_ || state.tabs.size() != shown_.tabs.size()) {
        // A tab's own click can lead here, so its button is deleted later and not while its signal
        // is still running. The layout items are ours after takeAt and go at once.
        while (QLayoutItem* item = tabRow_->takeAt(0)) {
            if (QWidget* w = item->widget()) w->deleteLater();
            delete item;
        }
        for (const auto& tab : state.tabs) {
            auto* button = new TabButton(qs(tab.title), this);
            button->setObjectName(qs("tab-" + tab.id));
            // The id is copied because `state` ends with this call while the button lives on.
            connect(button, &QAbstractButton::clicked, this, [this, id = tab.id] {
                sheet_.choose(id);
                apply();
            });
            tabRow_->addWidget(button, 1);
        }
    }
    for (int i = 0; i < tabRow_->count() && i < static_cast<int>(state.tabs.size()); ++i) {
        // TabButton has no Q_OBJECT of its own, so qobject_cast could not tell it from other
        // buttons.
        if (auto* button = dynamic_cast<TabButton*>(tabRow_->itemAt(i)->widget())) {
            button->setBackground(state.tabs[static_cast<std::size_t>(i)].background);
        }
    }

    // Has to run while shown_ still holds the previous state. The first call builds regardless, as
    // there is nothing to compare with yet.
    if (!built_ || shapeOf(state) != shapeOf(shown_)) buildForm(state);
    // Also needed right after a build, which creates the controls without their values.
    fillForm(state);

    layoutLine_->setText(qs(state.layoutLine));
    layoutLine_->setVisible(!state.layoutLine.empty());
    saveButton_->setVisible(state.saveVisible);
    saveButton_->setEnabled(state.saveEnabled);
    for (int i = 0; i < tabRow_->count(); ++i) {
        if (QWidget* tab = tabRow_->itemAt(i)->widget()) tab->setEnabled(state.formEnabled);
    }
    // Disabling the parent disables the controls in it without changing their own flags, so the
    // test button's setting holds once the form is enabled again.
    if (form_) form_->setEnabled(state.formEnabled);
    shown_ = state;
    built_ = true;
    // The sheet that holds the view gives it its width and lays it out
    // again; the view never sizes itself past that width.
    updateGeometry();
}

void UploadDestinationDialog::buildForm(const View& state) {
    // The control of the form that has the keyboard (a service just chosen
    // in its picker): its place in the new form takes the keys, so that they
    // never fall to another button of the sheet.
    QString keysOn;
    if (form_) {
        const QWidget* focus = QApplication::focusWidget();
        // A picker's open list belongs to its picker.
        if (QWidget* popup = QApplication::activePopupWidget(); popup && form_->isAncestorOf(popup->parentWidget()))
            focus = popup->parentWidget();
        // The focus may sit on an unnamed inner part of a control, so the walk goes up to the
        // nearest named widget. It stops at the form, which keeps the form and the sheet's own
        // buttons out.
        for (const QWidget* w = focus; w && w != form_; w = w->parentWidget()) {
            if (form_->isAncestorOf(w) && !w->objectName().isEmpty()) {
                keysOn = w->objectName();
                break;
            }
        }
    }
    if (form_) {
        // The rebuild may come from a signal of a control in this very form, so the form is
        // deleted later. Hiding it first keeps the old and new forms from showing together until
        // then.
        formSlot_->removeWidget(form_);
        form_->hide();
        form_->deleteLater();
    }
    // These point into the old form and are dropped before anything can use them again.
    fields_.clear();
    testButton_ = nullptr;
    result_ = nullptr;
    form_ = new QWidget(this);
    auto* column = new QVBoxLayout(form_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    formSlot_->addWidget(form_);

    if (!state.caption.empty()) column->addWidget(SheetParts::caption(qs(state.caption), form_));
    if (state.linkTitle) {
        auto* link = new QPushButton(qs(*state.linkTitle), form_);
        link->setObjectName("link");
        link->setFlat(true);
        link->setFont(appFont(Theme::TextStyle::caption));
        link->setCursor(Qt::PointingHandCursor);
        link->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; text-align: left; padding: 0; }")
                                .arg(SheetParts::css(Theme::sky)));
        const std::string url = state.linkURL;
        connect(link, &QPushButton::clicked, this, [this, url] {
            // A supplied opener takes the place of the desktop's handler.
            if (services_.openURL) services_.openURL(url);
            else QDesktopServices::openUrl(QUrl(qs(url)));
        });
        column->addWidget(link, 0, Qt::AlignLeft);
    }

    if (state.content == UploadDestinationView::Content::folder) {
        // One row: the labelled folder field and the chooser.
        auto* row = new QHBoxLayout;
        // Folder content must come with at least one field; front() has no meaning on an empty
        // list.
        const Field& f = state.fields.front();
        row->addWidget(new QLabel(qs(f.label), form_));
        auto* edit = new QLineEdit(form_);
        edit->setObjectName(qs(f.key));
        // textEdited reports the user's typing but not setText(), so filling the field does not
        // come back as an edit.
        connect(edit, &QLineEdit::textEdited, this, [this, key = f.key](const QString& t) { edited(key, t.toStdString()); });
        row->addWidget(edit, 1);
        fields_[f.key] = edit;
        auto* choose = new QPushButton("Choose Folder…", form_);
        choose->setObjectName("chooseFolder");
        connect(choose, &QPushButton::clicked, this, &UploadDestinationDialog::chooseFolder);
        row->addWidget(choose);
        column->addLayout(row);
    } else if (!state.fields.empty()) {
        auto* form = new QFormLayout;
        form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        form->setLabelAlignment(Qt::AlignRight);
        for (const Field& f : state.fields) {
            QWidget* control = nullptr;
            switch (f.kind) {
                case Field::Kind::text:
                case Field::Kind::secure: {
                    auto* edit = new QLineEdit(form_);
                    if (f.kind == Field::Kind::secure) edit->setEchoMode(QLineEdit::Password);
                    edit->setPlaceholderText(qs(f.placeholder));
                    connect(edit, &QLineEdit::textEdited, this,
                            [this, key = f.key](const QString& t) { edited(key, t.toStdString()); });
                    form->addRow(qs(f.label), edit);
                    control = edit;
                    break;
                }
                case Field::Kind::toggle: {
                    auto* box = new QCheckBox(qs(f.label), form_);
                    // clicked is sent for the user's action and not for setChecked(), which
                    // fillForm() calls.
                    connect(box, &QCheckBox::clicked, this,
                            [this, key = f.key](bool on) { edited(key, on ? "true" : "false"); });
                    // The empty label puts the box in the field column, under the other controls.
                    form->addRow(QString(), box);
                    control = box;
                    break;
                }
                case Field::Kind::picker: {
                    auto* combo = new QComboBox(form_);
                    for (const std::string& row : f.rows) combo->addItem(qs(row));
                    connect(combo, qOverload<int>(&QComboBox::activated), this,
                            [this, key = f.key, values = f.rowValues](int index) {
                                // Rows and their values run side by side: choosing row 2 edits the
                                // field to the value at index 2. An index with no value is
                                // ignored.
                                if (index >= 0 && index < static_cast<int>(values.size()))
                                    edited(key, values[static_cast<std::size_t>(index)]);
                            });
                    form->addRow(qs(f.label), combo);
                    control = combo;
                    break;
                }
            }
            // The key serves twice: as the name by which the focus is found again after a rebuild,
            // and below as the lookup for fillForm().
            control->setObjectName(qs(f.key));
            fields_[f.key] = control;
        }
        column->addLayout(form);
    }
    if (!state.failureCaption.empty()) {
        column->addWidget(SheetParts::caption(qs(state.failureCaption), form_, Theme::system::red));
    }
    if (!state.secretNotice.empty()) {
        auto* notice = SheetParts::caption(qs(state.secretNotice), form_);
        notice->setObjectName("secretNotice");
        notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(notice);
    }
    if (state.testRow) {
        auto* row = new QHBoxLayout;
        // Made without a text; fillForm() sets its title and enabled state.
        testButton_ = new QPushButton(form_);
        testButton_->setObjectName("test");
        connect(testButton_, &QPushButton::clicked, this, &UploadDestinationDialog::test);
        row->addWidget(testButton_, 0, Qt::AlignVCenter);
        result_ = SheetParts::caption({}, form_);
        result_->setObjectName("result");
        row->addWidget(result_, 1, Qt::AlignVCenter);
        column->addLayout(row);
        if (!state.testCaption.empty()) column->addWidget(SheetParts::caption(qs(state.testCaption), form_));
    }
    if (!keysOn.isEmpty()) {
        // Now, and again once the new form is shown (its controls show from
        // the event loop).
        const auto give = [form = QPointer<QWidget>(form_), keysOn] {
            if (!form) return;
            // Looks for the control of the same name, so a picker that caused the rebuild gets the
            // keyboard back in its new copy.
            QWidget* again = form->findChild<QWidget*>(keysOn);
            if (!again) again = form->findChild<QWidget*>("service");  // a field of another service
            if (again && !again->hasFocus()) again->setFocus(Qt::OtherFocusReason);
        };
        give();
        // The form is also the timer's context, so deleting it cancels the call.
        QTimer::singleShot(0, form_, give);
    }
}

void UploadDestinationDialog::fillForm(const View& state) {
    for (const Field& f : state.fields) {
        QWidget* control = field(f.key);
        if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            // Setting an equal text would still move the cursor to the end and drop the undo
            // history, which would disturb editing in the middle of a field.
            if (edit->text() != qs(f.value)) {
                edit->setText(qs(f.value));
                if (!edit->hasFocus()) edit->setCursorPosition(0);  // a long address shows its start
            }
        } else if (auto* box = qobject_cast<QCheckBox*>(control)) {
            box->setChecked(f.on);
        } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
            // No selected row becomes -1, which leaves the picker showing no current row.
            combo->setCurrentIndex(f.selected.value_or(-1));
        }
    }
    // Both this button and the result line are null when the form has no test row.
    if (testButton_) {
        ButtonAccessKeys::setText(testButton_, qs(state.testButton));
        testButton_->setEnabled(state.testEnabled);
    }
    if (result_) {
        result_->setText(qs(state.result));
        setTextColour(result_, state.resultColour);
    }
}

}  // namespace ferrow
