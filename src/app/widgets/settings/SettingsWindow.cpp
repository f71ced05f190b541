/*
 * Builds the settings window and keeps its six pages in step with the app's models. The build
 * methods create the widgets once and store pointers to those that change; the apply methods later
 * write freshly worked-out views into them. A click goes to the bridge or a model first, and then
 * refresh() or reread() draws what came of it. Showing the window or changing tabs runs appear(),
 * which loads the preferences into prefs_ before the redraw that depends on them. The 360 page is
 * drawn apart from the others, from the result of a background search.
 */
#include "app/widgets/settings/SettingsWindow.hpp"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QUrl>
#include <algorithm>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QShowEvent>
#include <QTabBar>
#include <QVBoxLayout>

#include "app/widgets/mainwindow/AppStyle.hpp"
#include "app/widgets/mainwindow/QtTheme.hpp"
#include "app/widgets/settings/SettingsControls.hpp"
#include "app/widgets/settings/SettingsGlyphs.hpp"
#include "app/owner/AppModel.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/PanoramaModel.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/models/SettingsModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/StabilizeModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/StorageModel.hpp"
#include "app/widgets/shell/Redraw.hpp"
#include "postprocess/DJIStudio.hpp"
#include "postprocess/Gyroflow.hpp"
#include "postprocess/PanoVolo.hpp"

namespace ferrow {

namespace {

// A tab's page: a scrolling grouped form, 6 points below the tab bar.
struct Form {
    // The scroll area is what becomes the tab's page, sections are added to the layout, and the
    // body is their parent.
    QScrollArea* scroll;
    QVBoxLayout* layout;
    QWidget* body;
};

// The form's body is as tall as its wrapped captions need at the width it is
// given (a wrapped label's own minimum assumes a narrower line), so the page
// scrolls only when its content does not fit.
class FormBody : public QWidget {
public:
    using QWidget::QWidget;
    // A zero minimum leaves the page's height to the layout's height for the given width.
    QSize minimumSizeHint() const override { return {0, 0}; }
};

Form makeForm(QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new FormBody(scroll);
    auto* layout = new QVBoxLayout(body);
    // By default a layout forces its own minimum size on its widget, which would undo the body's
    // zero minimum.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->setContentsMargins(20, 6, 20, 16);
    layout->setSpacing(14);
    scroll->setWidget(body);
    return {scroll, layout, body};
}

// Sets the colour along with the text each time, so an orange warning turns back to the normal
// colour once its cause is gone.
void setTinted(QLabel* label, const SettingsText::Tinted& t) {
    label->setText(qs(t.text));
    setTint(label, t.orange ? Theme::system::orange : Theme::system::primaryText);
}

QPushButton* calloutButton(const QString& title, QWidget* parent) {
    auto* b = new QPushButton(title, parent);
    // The title doubles as the object name; callers whose title is too general, such as "Choose…"
    // or "Open", set a more specific name afterwards.
    b->setObjectName(title);
    b->setFont(appFont(Theme::TextStyle::callout));
    return b;
}

// A row of a text and small buttons, centred on one line.
QWidget* inlineRow(QLabel* text, const std::vector<QPushButton*>& buttons, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The text and the buttons become children of the row, so they may be made without a parent
    // and are deleted with it.
    text->setParent(row);
    layout->addWidget(text, 0, Qt::AlignVCenter);
    for (QPushButton* b : buttons) {
        b->setParent(row);
        layout->addWidget(b, 0, Qt::AlignVCenter);
    }
    return row;
}

}  // namespace

// The widgets that change after they are built, grouped by tab. The build methods fill the
// pointers and the apply methods use them without a null check, so every page must be built before
// the first refresh. The widgets belong to their Qt parents; this struct merely points at them.
struct SettingsWindow::Pages {
    // General
    QComboBox* staging = nullptr;
    QLabel* notice = nullptr;
    SwitchButton* accelerated = nullptr;
    QLabel* acceleratedNote = nullptr;
    QPushButton* delivery = nullptr;
    QComboBox* snooze = nullptr;
    // The drive choices the box was last filled with. An index from the box is looked up here, so
    // the list and the box's entries must be changed together.
    std::vector<StagingChoice> stagingShown;
    // Panoramas
    QLabel* voloStatus = nullptr;
    QLabel* panoStatus = nullptr;
    QPushButton* renderPreviews = nullptr;
    QLabel* exportFolder = nullptr;
    SegmentedControl* format = nullptr;
    QLabel* openWith = nullptr;
    QPushButton* openWithReset = nullptr;
    QLabel* panoNotice = nullptr;
    // FPV
    QLabel* gyroStatus = nullptr;
    QLabel* gyroQueue = nullptr;
    QPushButton* stabilize = nullptr;
    QPushButton* cameraSettings = nullptr;
    SegmentedControl* look = nullptr;
    QLabel* gyroNotice = nullptr;
    // 360
    QLabel* studioStatus = nullptr;
    QWidget* studioLink = nullptr;
    // Advanced
    SwitchButton* sendLogs = nullptr;
    QLineEdit* url = nullptr;
    QLabel* urlLabel = nullptr;
    QLabel* urlCaption = nullptr;
    QLabel* pilotID = nullptr;
    QLabel* destination = nullptr;
    QLabel* version = nullptr;
};

SettingsWindow::SettingsWindow(AppModel& model, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      model_(model), p_(std::make_unique<Pages>()), logField_(std::make_unique<LogShippingField>(model.prefs(), model.log())) {
    setWindowTitle("Ferrow Settings");
    setFixedSize(kWidth, kHeight);
    // Comes before the pages are built, because several of their rows are made from bridge_.
    fillDefaults();
    // One list of rows per tab, sized now because the build methods add to it by index.
    prefRows_.resize(std::size(kSettingsTabs));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tabs_ = new QTabWidget(this);
    tabs_->tabBar()->setExpanding(false);
    tabs_->setStyleSheet("QTabWidget::tab-bar { alignment: center; }");
    layout->addWidget(tabs_);
    // The order here is that of the tab values: 0 General, 1 Checks, 2 Advanced, 3 Panoramas, 4
    // FPV, 5 360. The rest of the class uses the tab bar's index as that same value, in prefRows_
    // and in appear(), so kSettingsTabs has to list the tabs in value order. A new tab needs its
    // page in this array and its number in those places.
    QWidget* pages[] = {buildGeneral(), buildChecks(), buildAdvanced(), buildPanoramas(), buildFPV(), build360()};
    for (const SettingsTab& t : kSettingsTabs) tabs_->addTab(pages[t.value], settingsTabIcon(t.symbol), QString(t.label));
    // A remembered tab outside the range is pulled to the nearest one; with six tabs, 9 becomes 5.
    // This is done before the signal is connected, so choosing the first page neither writes to
    // the model nor counts as an appearance.
    tabs_->setCurrentIndex(std::clamp(model_.settings().tab(), 0, tabs_->count() - 1));
    // Choosing a tab writes the model's tab (not the preferences).
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        model_.settings().showTab(index);
        // While the window is hidden the page is not read; showEvent() does that for whichever tab
        // is then current.
        if (isVisible()) appear(index);
    });
    // The models the tabs show: a change is drawn while the window shows, and
    // the window opens on what they hold then.
    redraw_ = new Redraw(this, [this] { refresh(); });
    for (const Changed* changes :
         {&model_.settings().changes(), &model_.sheets().changes(), &model_.storage().changes(),
          &model_.status().changes(), &model_.panorama().changes(), &model_.stabilize().changes(),
          &model_.prefs().changes(), &model_.log().changes()})
        redraw_->follow(*changes);
    redraw_->onlyWhileShown(this);
}

// Defined here because Pages is complete only in this file, and destroying the pointer to it needs
// the full type.
SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::setBridge(SettingsBridge bridge) {
    // Assigned member by member, so that the rows' hold on each member stays.
    bridge_ = std::move(bridge);
    // The new bridge may leave actions empty just as the first one did, so the defaults are filled
    // in again. A visible tab is then read anew, as its values may now come from elsewhere.
    fillDefaults();
    if (isVisible()) appear(tabs_->currentIndex());
}

// Runs for the bridge the window starts with and again for each one set later. The web and folder
// actions are filled in only where they are empty, so one that the bridge brings along is kept.
void SettingsWindow::fillDefaults() {
    bridge_.fillDefaults(model_.panorama(), model_.stabilize());
    // Web links open in the default browser, the log folder in the file
    // manager; what they answer is not reported.
    if (!bridge_.openWebsite) {
        bridge_.openWebsite = [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
    }
    if (!bridge_.openFolder) {
        bridge_.openFolder = [](const std::filesystem::path& folder) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
        };
    }
}

// ---- General ------------------------------------------------------------------------

QWidget* SettingsWindow::buildGeneral() {
    Form f = makeForm(this);
    Pages& p = *p_;

    auto* where = new FormSection("Where your files go", f.body);
    // Made without a parent, like many of the widgets below: addLabelled() or addRow() gives it
    // one.
    p.staging = new QComboBox();
    p.staging->setObjectName("cacheDrive");
    // The list changes after the window is shown (it reads "checking…" until
    // the drives have been looked at): the box follows its entries, up to a
    // width the row can hold, and a longer folder name is elided.
    p.staging->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    p.staging->setMaximumWidth(340);
    // activated fires for a choice made by the pilot and not for changes made in code, so
    // refilling the box in applyGeneral() does not choose a drive.
    connect(p.staging, &QComboBox::activated, this, [this](int index) {
        // The index is checked against the list the entries were made from, which is also where
        // the label is taken from.
        if (index < 0 || index >= static_cast<int>(p_->stagingShown.size())) return;
        if (bridge_.chooseStaging) bridge_.chooseStaging(p_->stagingShown[index].label);
        // Draws the box from the model again, so that it shows the drive in use even if the choice
        // was not taken up.
        refresh();
    });
    where->addLabelled("Cache drive", p.staging);
    auto* captions = new QWidget();
    auto* captionColumn = new QVBoxLayout(captions);
    captionColumn->setContentsMargins(0, 0, 0, 0);
    captionColumn->addWidget(
        makeCaption("Where each card is read first and checked. Pick a fast drive with plenty of free space.", captions));
    p.notice = makeCaption("", captions, true);
    p.notice->setObjectName("pilotNotice");
    captionColumn->addWidget(p.notice);
    where->addRow(captions);

    auto* caching = new QWidget();
    auto* cachingColumn = new QVBoxLayout(caching);
    cachingColumn->setContentsMargins(0, 0, 0, 0);
    auto* line = new QHBoxLayout();
    p.accelerated = new SwitchButton(caching);
    p.accelerated->setObjectName("switch:Accelerated Caching");
    connect(p.accelerated, &QAbstractButton::clicked, this, [this](bool on) {
        if (bridge_.setAcceleratedCaching) bridge_.setAcceleratedCaching(on);
        // The click has already turned the switch; the refresh sets it to the state that
        // applyGeneral() works out.
        refresh();
    });
    auto* cachingTitle = new QLabel("Accelerated Caching", caching);
    cachingTitle->setFont(appFont(Theme::TextStyle::body));
    line->addWidget(cachingTitle);
    line->addWidget(p.accelerated);
    // While the kept-copies folder is tried the switch waits, with a note.
    p.acceleratedNote = new QLabel(caching);
    p.acceleratedNote->setObjectName("acceleratedNote");
    p.acceleratedNote->setFont(appFont(Theme::TextStyle::callout));
    setTint(p.acceleratedNote, Theme::system::secondaryText);
    p.acceleratedNote->setVisible(false);
    line->addWidget(p.acceleratedNote);
    // Pushes the two buttons after it to the right edge, whether or not the note is showing.
    line->addStretch(1);
    auto* fileManager = calloutButton("Show In File Manager", caching);
    connect(fileManager, &QPushButton::clicked, this, [this] {
        if (bridge_.openLocalFolder) bridge_.openLocalFolder();
    });
    line->addWidget(fileManager);
    p.delivery = calloutButton("Delivery", caching);
    p.delivery->setObjectName("delivery");
    connect(p.delivery, &QPushButton::clicked, this, [this] {
        // Asked for before the sheet opens, so that the sheet does not start without a refresh
        // having been requested.
        if (bridge_.refreshDelivery) bridge_.refreshDelivery();
        model_.sheets().open(FirstRunSheet::Delivery{}, [] {});
    });
    line->addWidget(p.delivery);
    cachingColumn->addLayout(line);
    cachingColumn->addWidget(
        makeCaption("On: the cached copy stays as your local copy until you confirm delivery under Delivery; nothing "
                    "is ever removed automatically. Off: it is deleted once the upload is verified.",
                    caching));
    where->addRow(caching);
    f.layout->addWidget(where);

    auto* snoozeSection = new FormSection("", f.body);
    p.snooze = new QComboBox();
    p.snooze->setObjectName("snooze");
    // One entry per choice and in the same order, so an index in the box is also an index into
    // kSnoozeChoices. That is why the handler below needs no upper bound.
    for (int minutes : SettingsText::kSnoozeChoices) p.snooze->addItem(qs(SettingsText::snoozeTitle(minutes)), minutes);
    connect(p.snooze, &QComboBox::activated, this, [this](int index) {
        if (index < 0) return;
        model_.settings().setSnoozeMinutes(SettingsText::kSnoozeChoices[index]);
        // Loads the preferences again before drawing, because applyGeneral() works from the copy
        // in prefs_ and would otherwise use the one from before the change.
        reread();
    });
    snoozeSection->addLabelled("Ignore inserted card and snooze for", p.snooze);
    f.layout->addWidget(snoozeSection);

    auto* switches = new FormSection("", f.body);
    for (PrefToggle& row :
         SettingsTabs::generalSwitches(model_.prefs(), model_.settings(), actions())) {
        // The row is moved into the widget here, so the next line asks the widget whether it is
        // live. Live rows are shown anew at each refresh; the others go under tab 0 and are read
        // when that tab appears.
        auto* w = new PrefToggleRow(std::move(row));
        (w->row().live ? liveRows_ : prefRows_[0]).push_back(w);
        switches->addRow(w);
    }
    f.layout->addWidget(switches);

    auto* registry = new FormSection("", f.body);
    ActionRow open = makeActionRow(
        "Camera registry", "Your drones and cameras: serial numbers, where footage goes, FAA registration.", "Open…",
        nullptr);
    connect(open.button, &QPushButton::clicked, this, [this] {
        if (bridge_.openRegistry) bridge_.openRegistry();
    });
    registry->addRow(open.widget);
    f.layout->addWidget(registry);
    // The stretch takes up the spare height, so that the sections stay together at the top of a
    // page they do not fill.
    f.layout->addStretch(1);
    return f.scroll;
}

SettingsActions SettingsWindow::actions() const { return SettingsActions::of(model_.settings(), model_.sheets()); }

void SettingsWindow::applyGeneral() {
    Pages& p = *p_;
    const SettingsTabs::GeneralView v = SettingsTabs::general(model_.storage(), bridge_, prefs_);
    // The box is refilled only when the choices differ, so an ordinary refresh does not empty a
    // list the pilot may have open. The shown list is updated together with the entries, which
    // keeps the indexes in the handler valid.
    if (v.staging != p.stagingShown) {
        p.staging->clear();
        for (const StagingChoice& c : v.staging) p.staging->addItem(qs(c.label));
        p.stagingShown = v.staging;
    }
    // Without a known choice the index is -1, which leaves the box showing no entry. It is set on
    // each refresh, because refilling the box moves its current index.
    p.staging->setCurrentIndex(v.stagingIndex.value_or(-1));
    p.notice->setText(qs(v.notice));
    p.notice->setVisible(!v.notice.empty());
    // setChecked() emits no click, so this does not call the bridge's setter.
    p.accelerated->setChecked(v.accelerated.on);
    p.accelerated->setEnabled(v.accelerated.enabled);
    p.acceleratedNote->setText(qs(v.accelerated.note));
    p.acceleratedNote->setVisible(!v.accelerated.note.empty());
    p.delivery->setText(qs(v.delivery));
    p.snooze->setCurrentIndex(v.snoozeIndex.value_or(-1));
}

// ---- Checks ---------------------------------------------------------------------------

QWidget* SettingsWindow::buildChecks() {
    Form f = makeForm(this);
    auto* section = new FormSection("Safety checks", f.body);
    for (PrefToggle& row : SettingsTabs::checksRows(model_.prefs(), model_.settings(), actions())) {
        auto* w = new PrefToggleRow(std::move(row));
        // Index 1 is this tab's value; appear(1) goes through this list to read each row's
        // setting.
        prefRows_[1].push_back(w);
        section->addRow(w);
    }
    f.layout->addWidget(section);
    f.layout->addStretch(1);
    return f.scroll;
}

// ---- Advanced -------------------------------------------------------------------------

QWidget* SettingsWindow::buildAdvanced() {
    Form f = makeForm(this);
    Pages& p = *p_;

    auto* logs = new FormSection("Logs", f.body);
    auto* field = new QWidget();
    auto* column = new QVBoxLayout(field);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* line = new QHBoxLayout();
    auto* title = new QLabel("Send my run logs to Brantwell (beta program)", field);
    title->setFont(appFont(Theme::TextStyle::body));
    line->addWidget(title, 1);
    p.sendLogs = new SwitchButton(field);
    p.sendLogs->setObjectName("switch:Send my run logs to Brantwell (beta program)");
    connect(p.sendLogs, &QAbstractButton::clicked, this, [this](bool on) {
        logField_->setSend(on);
        // The switch also decides whether the URL field is shown, so the whole group is drawn
        // again.
        applyLogField();
    });
    line->addWidget(p.sendLogs, 0, Qt::AlignTop);
    column->addLayout(line);
    column->addWidget(makeCaption(
        "Logs say which cards and files were offloaded, drone models and serial numbers, mission titles, your Pilot ID "
        "and this computer's name, and any errors. They never include the footage itself. They help us fix problems in the "
        "beta.",
        field));
    // The field under its label, the row's whole width: its hint is long.
    auto* urlLine = new QVBoxLayout();
    urlLine->setSpacing(4);
    auto* urlLabel = new QLabel("Your own VictoriaLogs URL (optional)", field);
    urlLabel->setFont(appFont(Theme::TextStyle::body));
    p.url = new QLineEdit(field);
    p.urlLabel = urlLabel;
    p.url->setObjectName("victoriaLogsURL");
    p.url->setPlaceholderText("http://host:9428 — leave empty to send logs nowhere");
    p.url->setAccessibleName("Your own VictoriaLogs URL (optional)");
    // textEdited reports typing and not setText(), so filling the field in appear() does not come
    // back here. Typing changes the draft in logField_; it is handed over for saving when Return
    // is pressed.
    connect(p.url, &QLineEdit::textEdited, this, [this](const QString& text) { logField_->url = text.toStdString(); });
    connect(p.url, &QLineEdit::returnPressed, this, [this] { logField_->submit(); });
    urlLine->addWidget(urlLabel);
    urlLine->addWidget(p.url);
    column->addLayout(urlLine);
    p.urlCaption = makeCaption(
        "Press Return to save. With this empty, no logs leave this computer (you can still read them with Show Log).", field);
    column->addWidget(p.urlCaption);
    logs->addRow(field);
    f.layout->addWidget(logs);

    auto* safety = new FormSection("Safety", f.body);
    auto* verify = new PrefToggleRow(SettingsTabs::verifyCopyRow(model_.settings()));
    prefRows_[2].push_back(verify);
    safety->addRow(verify);
    f.layout->addWidget(safety);

    auto* tools = new FormSection("Tools", f.body);
    for (ActionToggle& row : SettingsTabs::toolRows(actions())) {
        auto* w = new ActionToggleRow(std::move(row));
        // These rows share one list with the drone rows of the FPV tab, and are observed on each
        // refresh and on closing, whichever tab is shown.
        actionRows_.push_back(w);
        tools->addRow(w);
    }
    f.layout->addWidget(tools);

    auto* about = new FormSection("About this computer", f.body);
    p.pilotID = new QLabel();
    p.pilotID->setObjectName("pilotID");
    p.pilotID->setFont(monoFont(Theme::pointSize(Theme::TextStyle::body)));
    p.pilotID->setTextInteractionFlags(Qt::TextSelectableByMouse);
    about->addLabelled("Pilot ID", p.pilotID);
    p.destination = new QLabel();
    p.destination->setObjectName("destination");
    p.destination->setFont(monoFont(Theme::pointSize(Theme::TextStyle::caption)));
    p.destination->setTextInteractionFlags(Qt::TextSelectableByMouse);
    p.destination->setWordWrap(true);
    // Room for two lines and 2 pixels to spare: a line spacing of 14 gives 30. A longer path would
    // otherwise make the row grow with each wrapped line.
    p.destination->setMaximumHeight(QFontMetrics(p.destination->font()).lineSpacing() * 2 + 2);
    // A wrapping label can be squeezed to a very narrow column; the floor of 300 keeps the path
    // readable, and the limit of 380 leaves room for the title.
    p.destination->setMinimumWidth(300);
    p.destination->setMaximumWidth(380);
    p.destination->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    about->addLabelled("Destination", p.destination);
    p.version = new QLabel();
    p.version->setObjectName("version");
    about->addLabelled("Version", p.version);
    auto* open = calloutButton("Open", nullptr);
    open->setObjectName("openLogs");
    connect(open, &QPushButton::clicked, this, [this] {
        // The folder is looked up at the time of the click, not when the page is built.
        if (bridge_.openFolder) bridge_.openFolder(model_.paths().logs);
    });
    about->addLabelled("Log folder", open);
    f.layout->addWidget(about);
    f.layout->addStretch(1);
    return f.scroll;
}

// Draws the log switch and the URL group from the draft in logField_. It runs when the tab appears
// and when the switch is clicked, but not from refresh(), so a change in some model does not
// disturb a URL that is being typed. The field, its label and its caption are hidden or shown
// together.
void SettingsWindow::applyLogField() {
    Pages& p = *p_;
    p.sendLogs->setChecked(logField_->sendToMaker);
    p.url->setVisible(logField_->urlVisible());
    p.urlLabel->setVisible(logField_->urlVisible());
    p.urlCaption->setVisible(logField_->urlVisible());
}

// Fills in the three texts about this computer and leaves the log field alone, since this runs at
// each refresh.
void SettingsWindow::applyAdvanced() {
    const SettingsTabs::AdvancedView v = SettingsTabs::advanced(model_.status());
    p_->pilotID->setText(qs(v.pilotID));
    p_->destination->setText(qs(v.destination));
    p_->version->setText(qs(v.version));
}

// ---- Panoramas -------------------------------------------------------------------------

QWidget* SettingsWindow::buildPanoramas() {
    Form f = makeForm(this);
    Pages& p = *p_;

    auto* previews = new FormSection("Panorama previews", f.body);
    previews->addRow(makeCaption(
        "Ferrow can render preview pictures of your panoramas as each card finishes, using PanoVolo. PanoVolo is a "
        "separate paid app from its developers: you download it yourself and buy your own licence. Ferrow does not "
        "include, copy or sell it.",
        nullptr));
    // PanoVolo has no page of its own to send the pilot to: the help says
    // where to get it and where to install it.
    auto* link = makeLink("Get PanoVolo…", nullptr);
    link->setObjectName("getPanoVolo");
    connect(link, &QPushButton::clicked, this, [this] {
        if (bridge_.openHelp) bridge_.openHelp(SettingsTabs::panoramaHelpTopic);
    });
    previews->addRow(link);
    p.voloStatus = new QLabel();
    p.voloStatus->setObjectName("panoVoloStatus");
    previews->addLabelled("PanoVolo", p.voloStatus);
    for (PrefToggle& row : SettingsTabs::panoramaRows(model_.prefs(), bridge_)) {
        auto* w = new PrefToggleRow(std::move(row));
        // Index 3 is this tab's value; the row that keeps the window open, further down, joins the
        // same list.
        prefRows_[3].push_back(w);
        previews->addRow(w);
    }
    p.panoStatus = new QLabel();
    p.panoStatus->setObjectName("panoramaStatus");
    p.panoStatus->setFont(appFont(Theme::TextStyle::callout));
    previews->addLabelled("Status", p.panoStatus);
    ActionRow existing = makeActionRow(
        "Existing panoramas", "Pick a folder in your library; every panorama set in it that has no previews is queued.",
        "Render previews…", nullptr);
    // Kept so that applyPanoramas() can turn the button on and off.
    p.renderPreviews = existing.button;
    connect(existing.button, &QPushButton::clicked, this, [this] {
        if (bridge_.renderExistingPanoramas) bridge_.renderExistingPanoramas();
        refresh();
    });
    previews->addRow(existing.widget);
    f.layout->addWidget(previews);

    auto* choosing = new FormSection("Choosing panoramas", f.body);
    auto* keep = new PrefToggleRow(SettingsTabs::keepOpenRow(model_.prefs(), bridge_));
    prefRows_[3].push_back(keep);
    choosing->addRow(keep);
    p.exportFolder = new QLabel();
    p.exportFolder->setObjectName("exportFolder");
    p.exportFolder->setFont(monoFont(Theme::pointSize(Theme::TextStyle::caption)));
    p.exportFolder->setMaximumWidth(300);
    auto* chooseFolder = calloutButton("Choose…", nullptr);
    chooseFolder->setObjectName("chooseExportFolder");
    connect(chooseFolder, &QPushButton::clicked, this, [this] {
        if (bridge_.choosePanoExportFolder) bridge_.choosePanoExportFolder();
        // The folder shown is worked out from prefs_ as well as the bridge, so the preferences are
        // loaded again once the chooser returns.
        reread();
    });
    choosing->addLabelled("Export folder", inlineRow(p.exportFolder, {chooseFolder}, nullptr));
    std::vector<QString> formats;
    // The segments are made in the order of kExportFormats, so the index of a clicked segment
    // picks the value directly. Adding or reordering formats in that table needs no change here.
    for (const auto& s : SettingsText::kExportFormats) formats.push_back(s.title);
    p.format = new SegmentedControl(formats);
    p.format->setObjectName("exportFormat");
    connect(p.format, &SegmentedControl::segmentClicked, this, [this](int index) {
        if (bridge_.setPanoExportFormat) bridge_.setPanoExportFormat(SettingsText::kExportFormats[index].value);
        reread();
    });
    choosing->addLabelled("Export format", p.format);
    p.openWith = new QLabel();
    p.openWith->setObjectName("openWith");
    auto* chooseApp = calloutButton("Choose…", nullptr);
    chooseApp->setObjectName("chooseOpenApp");
    connect(chooseApp, &QPushButton::clicked, this, [this] {
        if (bridge_.chooseOpenApp) bridge_.chooseOpenApp();
        reread();
    });
    // Shown only while applyPanoramas() finds something to reset.
    p.openWithReset = calloutButton("Reset", nullptr);
    connect(p.openWithReset, &QPushButton::clicked, this, [this] {
        if (bridge_.resetOpenApp) bridge_.resetOpenApp();
        reread();
    });
    choosing->addLabelled("Open renders with", inlineRow(p.openWith, {chooseApp, p.openWithReset}, nullptr));
    auto* notes = new QWidget();
    auto* notesColumn = new QVBoxLayout(notes);
    notesColumn->setContentsMargins(0, 0, 0, 0);
    notesColumn->addWidget(makeCaption(
        "Full-resolution renders of the projections you click are saved here, in a folder per panorama. They are "
        "large and slow, and use the same memory limit as the previews.",
        notes));
    p.panoNotice = makeCaption("", notes, true);
    p.panoNotice->setObjectName("panoNotice");
    notesColumn->addWidget(p.panoNotice);
    notesColumn->addWidget(makeCaption(
        "Renders use up to 70% of this computer's memory, three at a time (one needs about 11 GB), so they can be slow "
        "while you work.",
        notes));
    choosing->addRow(notes);
    f.layout->addWidget(choosing);
    f.layout->addStretch(1);
    return f.scroll;
}

// Works out the page's state in one go from the bridge and the loaded preferences, then writes it
// into the widgets. It does not load the preferences itself, so after a stored value changes,
// reread() is the call to make.
void SettingsWindow::applyPanoramas() {
    Pages& p = *p_;
    const SettingsTabs::PanoramasView v = SettingsTabs::panoramas(bridge_, prefs_);
    setTinted(p.voloStatus, v.renderer);
    p.panoStatus->setText(qs(v.status));
    p.renderPreviews->setEnabled(v.renderPreviewsEnabled);
    setTinted(p.exportFolder, v.exportFolder);
    // Replaces the full text that setTinted() has just set. Cutting in the middle keeps both the
    // start of the path and the folder's own name. The 300 is the maximum width given to the label
    // when it was built, so the two must be changed together.
    p.exportFolder->setText(p.exportFolder->fontMetrics().elidedText(qs(v.exportFolder.text), Qt::ElideMiddle, 300));
    // A stored format that matches no segment comes as no index, and then no segment is
    // highlighted.
    p.format->setSelected(v.format);
    p.openWith->setText(qs(v.openWith));
    p.openWithReset->setVisible(v.resetVisible);
    p.panoNotice->setText(qs(v.notice));
    p.panoNotice->setVisible(!v.notice.empty());
}

// ---- FPV ---------------------------------------------------------------------------------

QWidget* SettingsWindow::buildFPV() {
    Form f = makeForm(this);
    Pages& p = *p_;

    auto* stabilize = new FormSection("Stabilize drone clips", f.body);
    stabilize->addRow(makeCaption(
        "Ferrow can stabilize your FPV clips with Gyroflow, using each clip's own motion data. Gyroflow is a separate "
        "free, open-source app: you download it yourself. Ferrow does not include or change it; it only runs the copy "
        "installed on this computer. Your original clips are never touched: each result is saved beside its clip, named "
        "like “…-smooth-dstb.mp4”.",
        nullptr));
    // A string of its own, copied into the click handler, because the handler runs long after this
    // method has returned.
    const std::string gyroSite = Gyroflow::kWebsite;
    auto* link = makeLink(qs(SettingsText::linkTitle("Get Gyroflow…", gyroSite)), nullptr);
    connect(link, &QPushButton::clicked, this, [this, gyroSite] {
        if (bridge_.openWebsite) bridge_.openWebsite(gyroSite);
    });
    stabilize->addRow(link);
    p.gyroStatus = new QLabel();
    p.gyroStatus->setObjectName("gyroflowStatus");
    stabilize->addLabelled("Gyroflow", p.gyroStatus);
    for (PrefToggle& row : SettingsTabs::stabilizeRows(model_.prefs(), bridge_)) {
        auto* w = new PrefToggleRow(std::move(row));
        // Index 4 is this tab's value; the pause row and the slow link row below join the same
        // list, although they stand elsewhere on the page.
        prefRows_[4].push_back(w);
        stabilize->addRow(w);
    }
    std::vector<QString> looks;
    for (const auto& s : SettingsText::kLooks) looks.push_back(s.title);
    p.look = new SegmentedControl(looks);
    p.look->setObjectName("look");
    connect(p.look, &SegmentedControl::segmentClicked, this, [this](int index) {
        // The looks were added in table order, so the index of the segment is the index of its
        // value.
        if (bridge_.setGyroflowStyle) bridge_.setGyroflowStyle(SettingsText::kLooks[index].value);
        reread();
    });
    stabilize->addLabelled("Look", p.look);
    stabilize->addRow(makeCaption(
        "Smooth is calm and keeps the horizon level. Rush keeps more of the flight's energy. “Both” makes two files per "
        "clip and takes twice as long.",
        nullptr));
    auto* pause = new PrefToggleRow(SettingsTabs::stabilizePauseRow(bridge_));
    prefRows_[4].push_back(pause);
    stabilize->addRow(pause);
    p.gyroQueue = new QLabel();
    p.gyroQueue->setObjectName("stabilizeStatus");
    p.gyroQueue->setFont(appFont(Theme::TextStyle::callout));
    stabilize->addLabelled("Status", p.gyroQueue);
    ActionRow clips = makeActionRow("Stabilize clips",
                                    "Pick clips or a folder. Renders only run while no card is being offloaded.",
                                    "Stabilize clips…", nullptr);
    p.stabilize = clips.button;
    connect(clips.button, &QPushButton::clicked, this, [this] {
        if (bridge_.stabilizeClips) bridge_.stabilizeClips();
        // A plain refresh, without loading the preferences: starting renders is an action and not
        // a stored choice.
        refresh();
    });
    stabilize->addRow(clips.widget);
    ActionRow camera = makeActionRow(
        "Camera settings",
        "Shows, with lights, which Avata 2 settings the last card was recorded with and which are right for Gyroflow.",
        "Camera settings…", nullptr);
    p.cameraSettings = camera.button;
    connect(camera.button, &QPushButton::clicked, this, [this] {
        if (bridge_.openAvataSettings) bridge_.openAvataSettings();
    });
    stabilize->addRow(camera.widget);
    auto* notes = new QWidget();
    auto* notesColumn = new QVBoxLayout(notes);
    notesColumn->setContentsMargins(0, 0, 0, 0);
    p.gyroNotice = makeCaption("", notes, true);
    p.gyroNotice->setObjectName("gyroflowNotice");
    notesColumn->addWidget(p.gyroNotice);
    notesColumn->addWidget(makeCaption(
        "Neo 2 clips carry no motion data, so they are skipped. 360° footage is handled on the 360 tab. A render needs "
        "free space beside the clip of about three times its size.",
        notes));
    stabilize->addRow(notes);
    f.layout->addWidget(stabilize);

    auto* drones = new FormSection("Drones and goggles", f.body);
    auto* warn = new PrefToggleRow(SettingsTabs::slowLinkRow(model_.prefs(), actions()));
    prefRows_[4].push_back(warn);
    drones->addRow(warn);
    for (ActionToggle& row : SettingsTabs::droneRows(actions())) {
        auto* w = new ActionToggleRow(std::move(row));
        // Added to the list that the tool rows of the Advanced tab use, so that both react to a
        // closed window or a shown sheet.
        actionRows_.push_back(w);
        drones->addRow(w);
    }
    f.layout->addWidget(drones);
    f.layout->addStretch(1);
    return f.scroll;
}

// The counterpart of applyPanoramas() for this page: it reads the bridge and prefs_, and runs on
// each refresh even while another tab is in front. The notice is hidden when empty, so that it
// takes no line in the notes.
void SettingsWindow::applyFPV() {
    Pages& p = *p_;
    const SettingsTabs::FPVView v = SettingsTabs::fpv(bridge_, prefs_);
    setTinted(p.gyroStatus, v.renderer);
    p.gyroQueue->setText(qs(v.status));
    p.stabilize->setEnabled(v.stabilizeEnabled);
    p.cameraSettings->setEnabled(v.cameraSettingsEnabled);
    p.look->setSelected(v.look);
    p.gyroNotice->setText(qs(v.notice));
    p.gyroNotice->setVisible(!v.notice.empty());
}

// ---- 360 ----------------------------------------------------------------------------------

QWidget* SettingsWindow::build360() {
    Form f = makeForm(this);
    Pages& p = *p_;
    auto* section = new FormSection("Avata 360 footage", f.body);
    section->addRow(makeCaption(
        "Ferrow does not stabilize 360° footage itself. DJI Studio is a separate free app from DJI: you download it "
        "yourself. Ferrow does not include or change it; when a card brings in 360° clips, the panel offers “Open in "
        "DJI Studio” and you export from there.",
        nullptr));
    p.studioStatus = new QLabel();
    p.studioStatus->setObjectName("studioStatus");
    section->addLabelled("DJI Studio", p.studioStatus);
    const std::string site = DJIStudio::kWebsite;
    auto* link = makeLink(qs(SettingsText::linkTitle("Get DJI Studio…", site)), nullptr);
    link->setObjectName("studioLink");
    connect(link, &QPushButton::clicked, this, [this, site] {
        if (bridge_.openWebsite) bridge_.openWebsite(site);
    });
    section->addRow(link);
    // Kept so that apply360() can hide the link, and find the divider above it through the link's
    // parent.
    p.studioLink = link;
    f.layout->addWidget(section);
    f.layout->addStretch(1);
    return f.scroll;
}

// Draws the result held in studio_. It is called when the search reports back, when the tab
// appears and when the window is shown; refresh() does not call it, so whoever changes studio_
// must.
void SettingsWindow::apply360() {
    setTinted(p_->studioStatus, studio_.status);
    p_->studioLink->setVisible(studio_.linkVisible);
    // The divider above the link goes with it.
    QWidget* box = p_->studioLink->parentWidget();
    if (auto* layout = box ? box->layout() : nullptr) {
        // The link was added as the third row, so the layout holds the caption at 0, a divider at
        // 1, the status row at 2, a divider at 3 and the link at 4; the item at 3 is the one to
        // hide. An index of 0 would mean a first row, which has no divider, and -1 that the link
        // is not in the layout.
        const int at = layout->indexOf(p_->studioLink);
        if (at > 0) {
            if (QWidget* divider = layout->itemAt(at - 1)->widget()) divider->setVisible(studio_.linkVisible);
        }
    }
}

// ---- showing ---------------------------------------------------------------------------------

void SettingsWindow::appear(int tab) {
    // Loaded first, because the refresh below draws the pages from this copy.
    prefs_ = model_.prefs().load();
    if (tab >= 0 && tab < static_cast<int>(prefRows_.size())) {
        // Reads the stored value of each switch on this tab alone; the rows of other tabs wait
        // until their own tab appears.
        for (PrefToggleRow* row : prefRows_[tab]) row->appear();
    }
    if (tab == 2) {
        // Loads the stored log settings and then copies the URL into the field, so a draft that
        // was typed but not submitted is dropped when the tab appears again.
        logField_->load();
        p_->url->setText(qs(logField_->url));
        applyLogField();
    }
    if (tab == 0 && bridge_.refreshStaging) bridge_.refreshStaging();
    // Starts the search and sets studio_ to what is known at this moment; the apply360() after the
    // refresh shows that until the search reports back.
    if (tab == 5) lookForStudio();
    refresh();
    if (tab == 5) apply360();
}

void SettingsWindow::lookForStudio() {
    // The worker is made the first time the 360 tab appears and used again for later searches.
    if (!studioWork_)
        studioWork_ = std::make_unique<BackgroundWork>(model_.queue(), "studio-search", BackgroundWork::Ending::leave);
    // The studio may have been installed or removed since the tab last showed.
    studioSearch_.use(bridge_.locateStudio, bridge_.studioVersion);
    // The callback runs when the search has an answer, and draws the page itself because refresh()
    // leaves it out.
    studioSearch_.lookAgain(*studioWork_, [this] {
        studio_ = SettingsTabs::studio(studioSearch_);
        apply360();
    });
    // Takes the state as it stands right after the search was requested, so the page has something
    // to show meanwhile.
    studio_ = SettingsTabs::studio(studioSearch_);
}

// For handlers that change a stored preference: refresh() alone would draw from the old copy in
// prefs_. The switch rows are not read again here; appear() does that.
void SettingsWindow::reread() {
    prefs_ = model_.prefs().load();
    refresh();
}

void SettingsWindow::refresh() {
    // The model's tab wins over the tab bar, so other code can switch pages by changing the model.
    // A tab number outside the bar's range is ignored and the current page stays.
    const int tab = model_.settings().tab();
    if (tabs_->currentIndex() != tab && tab >= 0 && tab < tabs_->count()) {
        // With the window visible, the signal leads to appear(), which calls refresh() again; the
        // bar and the model then agree, and that inner call does the drawing. Returning here saves
        // drawing the pages a second time.
        tabs_->setCurrentIndex(tab);  // appears through currentChanged
        return;
    }
    const bool sheetShown = model_.sheets().shown().has_value();
    // Each one-shot switch is told the current close count and whether a sheet is showing, and
    // decides from those whether it changes.
    for (ActionToggleRow* row : actionRows_) row->observe(model_.settings().generation(), sheetShown);
    // Fetches the current value through the row's getter and shows it through display(), which
    // does not write it back.
    for (PrefToggleRow* row : liveRows_) row->display(row->row().get());
    // These four pages are redrawn whichever tab is in front, so a page is already up to date when
    // the pilot turns to it. The Checks page has nothing here, as its rows are read when it
    // appears.
    applyGeneral();
    applyPanoramas();
    applyFPV();
    applyAdvanced();
}

void SettingsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Changes made while the window was hidden were not drawn, so the current tab is read as if it
    // had just been chosen.
    appear(tabs_->currentIndex());
    // appear() draws the 360 page only when that tab is current; this gives it a state for the
    // other cases too.
    apply360();
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    // Comes first, so that the count read by the loop below already includes this closing.
    model_.settings().windowClosed();
    const bool sheetShown = model_.sheets().shown().has_value();
    // The rows are told directly, because the redraw follows the models only while the window is
    // shown and would come too late for a window that is being hidden.
    for (ActionToggleRow* row : actionRows_) row->observe(model_.settings().generation(), sheetShown);
    event->accept();  // hidden, kept for the next opening
}

}  // namespace ferrow
