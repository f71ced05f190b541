// The application as the launch builds it: every command of the main window,
// every hook of the model, every action of the sheets and the Settings
// window, and every menu item is connected to something, and the tool
// windows open what they name.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>

#include <functional>

#include "MenuText.hpp"
#include "app/widgets/mainwindow/MainWindow.hpp"
#include "app/widgets/settings/SettingsWindow.hpp"
#include "app/root/AppDelegate.hpp"
#include "app/owner/LoginItem.hpp"
#include "app/widgets/shell/QtMainQueue.hpp"
#include "app/widgets/shell/AppTray.hpp"
#include "app/widgets/shell/WindowController.hpp"
#include "app/widgets/toolwindows/CardHealthWindow.hpp"
#include "app/widgets/toolwindows/HelpWindow.hpp"
#include "app/widgets/toolwindows/RegistryWindow.hpp"
#include "foundation/Version.hpp"
#include "support/Environment.hpp"
#include "support/TempFolder.hpp"
#include "app/models/SettingsModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/WindowModel.hpp"

// The tool windows' texts make fontconfig load fallback fonts, whose caches
// it keeps to the end of the process; that memory is the library's, not
// Ferrow's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace ferrow {
namespace {

QApplication& wiringApp() {
    // One application per process, whichever test of this folder made it.
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
    static int argc = 0;
    static QApplication instance(argc, nullptr);
    return instance;
}

// Whether anything listens to an action's triggering (QObject keeps the
// question to subclasses).
struct TriggerPeek : QAction {
    static bool connected(const QAction* action) {
        return (action->*(&TriggerPeek::isSignalConnected))(QMetaMethod::fromSignal(&QAction::triggered));
    }
};

struct Member {
    const char* name;
    bool connected;
};

// A struct of callables only: its size tells how many members it has, so a
// member added later and left out of the table fails the count.
template <typename Struct>
std::size_t callables() {
    return sizeof(Struct) / sizeof(std::function<void()>);
}

void expectConnected(const char* what, const std::vector<Member>& table, std::size_t members) {
    EXPECT_EQ(table.size(), members) << what << ": the table must name every member";
    for (const Member& m : table) EXPECT_TRUE(m.connected) << what << "." << m.name << " is left empty";
}

// Every item of a menu (and its submenus) that is not a separator or the
// disabled version line answers its triggering.
void expectItemsConnected(const QList<QAction*>& actions, std::vector<std::string>& seen) {
    for (QAction* action : actions) {
        if (action->isSeparator()) continue;
        if (QMenu* sub = action->menu()) {
            expectItemsConnected(sub->actions(), seen);
            continue;
        }
        seen.push_back(test::menuText(action));
        if (!action->isEnabled()) continue;  // "Version …"
        EXPECT_TRUE(TriggerPeek::connected(action))
            << action->text().toStdString() << " does nothing";
    }
}

TEST(DelegateWiring, EveryCommandHookAndActionIsConnected) {
    wiringApp();
    test::TempFolder t;
    const test::ScopedVariables env({{"FERROW_HOME", t.path().string()}, {"HOME", (t / "h").string()}});
    QObject context;
    QtMainQueue queue(&context);
    AppDelegate delegate(queue, LaunchOptions(std::vector<std::string>{}));
    delegate.buildWindow();
    ASSERT_NE(delegate.window(), nullptr);
    ASSERT_NE(delegate.windows(), nullptr);
    const AppModel& model = delegate.model();

    const MainCommands& c = delegate.window()->commands();
    expectConnected("MainCommands",
                    {{"chooseStaging", bool(c.chooseStaging)},
                     {"checkStaging", bool(c.checkStaging)},
                     {"adjustClock", bool(c.adjustClock)},
                     {"toggleSnooze", bool(c.toggleSnooze)},
                     {"togglePin", bool(c.togglePin)},
                     {"openCardHealth", bool(c.openCardHealth)},
                     {"showLocalFolder", bool(c.showLocalFolder)},
                     {"openDelivery", bool(c.openDelivery)},
                     {"setLogTray", bool(c.setLogTray)},
                     {"togglePanelLog", bool(c.togglePanelLog)},
                     {"exportProjection", bool(c.exportProjection)},
                     {"openRender", bool(c.openRender)},
                     {"revealFile", bool(c.revealFile)}},
                    callables<MainCommands>());

    // The model's hooks. Three are seams for the model's tests and stand in
    // for what the model does itself; the launch leaves them to the model.
    const AppModel::Hooks& h = model.hooks();
    expectConnected("AppModel::Hooks",
                    {{"showWindow", bool(h.showWindow)},
                     {"hideWindow", bool(h.hideWindow)},
                     {"applyLayout", bool(h.applyLayout)},
                     {"speak", bool(h.speak)},
                     {"refreshStagingMenu", bool(h.refreshStagingMenu)},
                     {"releaseIfIdle", bool(h.releaseIfIdle)},
                     {"isFolderCard", bool(h.isFolderCard)},
                     {"destinationLabel", bool(h.destinationLabel)},
                     {"logged", bool(h.logged)},
                     {"cardPermission", bool(h.cardPermission)},
                     {"revealFiles (the model asks the file manager itself)", !h.revealFiles},
                     {"openSettings", bool(h.openSettings)},
                     {"effectiveStagingRoot (the model's own rule)", !h.effectiveStagingRoot},
                     {"chooseStorageFolder", bool(h.chooseStorageFolder)},
                     {"setStorageArea", bool(h.setStorageArea)}},
                    callables<AppModel::Hooks>());

    // Linux has no updater: its switches are neither shown nor called.
    const SettingsModel::SystemHooks& s = model.settings().systemHooks();
    ASSERT_TRUE(s.hasUpdater);
    EXPECT_FALSE(s.hasUpdater());
    expectConnected("SettingsModel::SystemHooks",
                    {{"setLoginItem", bool(s.setLoginItem)},
                     {"loginItemStatus", bool(s.loginItemStatus)},
                     {"hasUpdater", bool(s.hasUpdater)},
                     {"automaticChecks (no updater)", !s.hasUpdater() || bool(s.automaticChecks)},
                     {"automaticDownloads (no updater)", !s.hasUpdater() || bool(s.automaticDownloads)},
                     {"setAutomaticChecks (no updater)", !s.hasUpdater() || bool(s.setAutomaticChecks)},
                     {"setAutomaticDownloads (no updater)", !s.hasUpdater() || bool(s.setAutomaticDownloads)}},
                    callables<SettingsModel::SystemHooks>());
    EXPECT_EQ(s.loginItemStatus(), delegate.loginItem().statusText());

    // The sheets' actions; an empty open panel and trash mean the desktop's own.
    const SheetActions& a = model.sheets().actions();
    expectConnected("SheetActions",
                    {{"choose (the desktop's file dialog)", !a.choose},
                     {"reveal", bool(a.reveal)},
                     {"exiftool", bool(a.exiftool)},
                     {"fleetDevices", bool(a.fleetDevices)},
                     {"seenSerials", bool(a.seenSerials)},
                     {"finishLaneVerify", bool(a.finishLaneVerify)},
                     {"folderCardKnownNames", bool(a.folderCardKnownNames)},
                     {"folderCardMountedNames", bool(a.folderCardMountedNames)},
                     {"folderCardProtected", bool(a.folderCardProtected)},
                     {"lookAtFolderCard (FolderCardLook::read)", !a.lookAtFolderCard},
                     {"prepareFolderCard (FolderCardStart::prepare)", !a.prepareFolderCard},
                     {"startFolderCard", bool(a.startFolderCard)},
                     {"delivery", a.delivery != nullptr},
                     {"refreshDelivery", bool(a.refreshDelivery)},
                     {"trash (the desktop trash)", !a.trash},
                     {"localRepoSettings", bool(a.localRepoSettings)},
                     {"probeWritable", bool(a.probeWritable)},
                     {"applyLocalRepo", bool(a.applyLocalRepo)},
                     {"cloudSynced", bool(a.cloudSynced)},
                     {"localCopyFolder", bool(a.localCopyFolder)},
                     {"logsFolder", bool(a.logsFolder)},
                     {"uploadSummary", bool(a.uploadSummary)},
                     {"stagingRoot", bool(a.stagingRoot)},
                     {"recordMeasuredClock", bool(a.recordMeasuredClock)},
                     {"networkClockOffset", bool(a.networkClockOffset)},
                     {"lastAvataReport", bool(a.lastAvataReport)},
                     {"avataQuiet", bool(a.avataQuiet)},
                     {"setAvataQuiet", bool(a.setAvataQuiet)},
                     {"openHelp", bool(a.openHelp)},
                     {"askCardPermissionAgain", bool(a.askCardPermissionAgain)},
                     {"openPrivacySettings", bool(a.openPrivacySettings)}},
                    (sizeof(SheetActions) - sizeof(std::shared_ptr<DeliveryPending>)) / sizeof(std::function<void()>) + 1);

    // The tool windows open what they name.
    WindowController& windows = *delegate.windows();
    windows.openSettings();
    windows.openRegistry();
    windows.openCardHealth();
    windows.openHelp(std::string("dates"));
    auto* settings = dynamic_cast<SettingsWindow*>(windows.settingsWindow());
    ASSERT_NE(settings, nullptr);
    EXPECT_NE(dynamic_cast<RegistryWindow*>(windows.registryWindow()), nullptr);
    EXPECT_NE(dynamic_cast<CardHealthWindow*>(windows.cardHealthWindow()), nullptr);
    EXPECT_NE(dynamic_cast<HelpWindow*>(windows.helpWindow()), nullptr);
    // The main window's Card Health button reaches the same window.
    windows.cardHealthWindow()->hide();
    c.openCardHealth();
    EXPECT_TRUE(windows.cardHealthWindow()->isVisible());

    const SettingsBridge& b = settings->bridge();
    expectConnected("SettingsBridge",
                    {{"stagingOptions", bool(b.stagingOptions)},
                     {"stagingSelection", bool(b.stagingSelection)},
                     {"refreshStaging", bool(b.refreshStaging)},
                     {"chooseStaging", bool(b.chooseStaging)},
                     {"pilotNotice", bool(b.pilotNotice)},
                     {"setAcceleratedCaching", bool(b.setAcceleratedCaching)},
                     {"openLocalFolder", bool(b.openLocalFolder)},
                     {"pendingDeliveryCount", bool(b.pendingDeliveryCount)},
                     {"refreshDelivery", bool(b.refreshDelivery)},
                     {"openRegistry", bool(b.openRegistry)},
                     {"panorama", bool(b.panorama)},
                     {"setPanoramaRender", bool(b.setPanoramaRender)},
                     {"setPanoramaFast", bool(b.setPanoramaFast)},
                     {"setPanoramaPaused", bool(b.setPanoramaPaused)},
                     {"setPanoKeepOpen", bool(b.setPanoKeepOpen)},
                     {"setPanoExportFormat", bool(b.setPanoExportFormat)},
                     {"choosePanoExportFolder", bool(b.choosePanoExportFolder)},
                     {"chooseOpenApp", bool(b.chooseOpenApp)},
                     {"resetOpenApp", bool(b.resetOpenApp)},
                     {"renderExistingPanoramas", bool(b.renderExistingPanoramas)},
                     {"stabilizer", bool(b.stabilizer)},
                     {"hasCameraReport", bool(b.hasCameraReport)},
                     {"setGyroflowAuto", bool(b.setGyroflowAuto)},
                     {"setGyroflowShowPanel", bool(b.setGyroflowShowPanel)},
                     {"setGyroflowPaused", bool(b.setGyroflowPaused)},
                     {"setGyroflowStyle", bool(b.setGyroflowStyle)},
                     {"stabilizeClips", bool(b.stabilizeClips)},
                     {"openAvataSettings", bool(b.openAvataSettings)},
                     {"locateStudio", bool(b.locateStudio)},
                     {"studioVersion", bool(b.studioVersion)},
                     {"openWebsite", bool(b.openWebsite)},
                     {"openHelp", bool(b.openHelp)},
                     {"openFolder", bool(b.openFolder)}},
                    callables<SettingsBridge>());

    // The menu bar and the tray icon's menu: every item does something, and
    // the tray's holds the way back to the window and Quit.
    std::vector<std::string> bar, tray;
    const auto* menuBar = qobject_cast<QMenuBar*>(delegate.window()->menuWidget());
    ASSERT_NE(menuBar, nullptr);
    expectItemsConnected(menuBar->actions(), bar);
    ASSERT_NE(delegate.tray(), nullptr);
    expectItemsConnected(delegate.tray()->menu()->actions(), tray);
    EXPECT_EQ(tray, (std::vector<std::string>{"Show Ferrow", "Open Folder as Card…", "About Ferrow",
                                              "Version " + appVersion(), "Preferences…", "Snooze", "Ferrow Help",
                                              "Getting Started", "Dates and Clocks", "Show Log", "Open Log Folder",
                                              "Quit Ferrow"}));
    for (const std::string& item : tray) {
        if (item == "Show Ferrow") continue;
        EXPECT_NE(std::find(bar.begin(), bar.end(), item), bar.end()) << item << " is in the tray menu only";
    }
}

// Without a tray icon showing (offscreen has no tray), the main window is
// never hidden: the auto-hide leaves it up.
TEST(DelegateWiring, WithoutATrayTheMainWindowStaysUp) {
    wiringApp();
    test::TempFolder t;
    const test::ScopedVariables env({{"FERROW_HOME", t.path().string()}, {"HOME", (t / "h").string()}});
    QObject context;
    QtMainQueue queue(&context);
    AppDelegate delegate(queue, LaunchOptions(std::vector<std::string>{}));
    delegate.buildWindow();
    delegate.model().window().showWindow();
    ASSERT_TRUE(delegate.window()->isVisible());
    EXPECT_FALSE(delegate.tray()->showing());
    delegate.model().window().hideWindow();
    EXPECT_TRUE(delegate.window()->isVisible());
    delegate.window()->showMinimized();
    delegate.bringForward();
    EXPECT_FALSE(delegate.window()->isMinimized());
    EXPECT_TRUE(delegate.window()->isVisible());
}

}  // namespace
}  // namespace ferrow
