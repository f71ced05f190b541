/*
 * Wires the Settings window's switches to the settings and sheets models through a set of
 * callables. Setters and sheet openers forward straight to a model, while the updater and login
 * getters ask the system hooks each time, so they hold no state of their own.
 */
#include "app/views/settings/SettingsActions.hpp"

#include "app/models/SettingsModel.hpp"
#include "app/models/SheetsModel.hpp"

namespace ferrow {

SettingsActions SettingsActions::of(SettingsModel& settings, SheetsModel& sheetsModel) {
    // The lambdas copy these pointers, so they stay usable after this function returns, as long as
    // the models live.
    SettingsModel* s = &settings;
    SheetsModel* sheets = &sheetsModel;
    SettingsActions a;
    a.setPreview = [s](bool v) { (void)s->setPreview(v); };
    a.setNaming = [s](bool v) { s->setNaming(v); };
    a.hasUpdater = [s] {
        const auto& h = s->systemHooks();
        // The hook is tested first because calling an empty std::function throws; an unconnected
        // hook therefore reads as false. The getters below do the same.
        return h.hasUpdater && h.hasUpdater();
    };
    a.automaticChecks = [s] {
        const auto& h = s->systemHooks();
        return h.automaticChecks && h.automaticChecks();
    };
    a.automaticDownloads = [s] {
        const auto& h = s->systemHooks();
        return h.automaticDownloads && h.automaticDownloads();
    };
    a.setAutoCheck = [s](bool v) { s->setAutoCheck(v); };
    a.setAutoInstall = [s](bool v) { s->setAutoInstall(v); };
    a.startsAtLogin = [s] {
        const auto& h = s->systemHooks();
        // Any status other than "enabled" reads as off.
        return h.loginItemStatus && h.loginItemStatus() == "enabled";
    };
    a.setStartAtLogin = [s](bool v) { s->setStartAtLogin(v); };
    // A failed write is told in the app's log by the settings model.
    a.setShowStatusPanel = [s](bool v) { (void)s->setShowStatusPanel(v); };
    a.setOpenLogOnStart = [s](bool v) { s->setOpenLogOnStart(v); };
    a.setSkipDuplicates = [s](bool v) { s->setSkipDuplicates(v); };
    a.setClockCheck = [s](bool v) { s->setClockCheck(v); };
    a.setSlowLinkWarn = [s](bool v) { s->setSlowLinkWarn(v); };
    a.reofferDeviceNames = [s] { s->reofferDeviceNames(); };
    a.reofferSlowLink = [s] { s->reofferSlowLink(); };
    a.openUploadDestination = [sheets] { sheets->openUploadDestination(); };
    a.reofferSkippedSerials = [s] { s->reofferSkippedSerials(); };
    a.openTimeSlate = [sheets] { sheets->openTimeSlate(); };
    a.openMeasureClock = [sheets] { sheets->openMeasureClock(); };
    return a;
}

}  // namespace ferrow
