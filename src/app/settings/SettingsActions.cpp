/*
 * Binds the settings' switches and buttons to the model: one call fills a table of callbacks,
 * where the setters and actions forward to the model's methods and the questions about the updater
 * and the login item go to its settings hooks.
 */
#include "app/settings/SettingsActions.hpp"

#include "app/shell/AppModel.hpp"

namespace ferrow {

SettingsActions SettingsActions::of(AppModel& model) {
    // Each callback copies this pointer, so the model has to outlive the returned actions.
    AppModel* m = &model;
    SettingsActions a;
    a.setPreview = [m](bool v) { m->setPreview(v); };
    a.setNaming = [m](bool v) { m->setNaming(v); };
    a.hasUpdater = [m] {
        // Looked up at each call, so hooks connected after this table was made still count; an
        // unset one answers false.
        const auto& h = m->settingsHooks();
        return h.hasUpdater && h.hasUpdater();
    };
    a.automaticChecks = [m] {
        const auto& h = m->settingsHooks();
        return h.automaticChecks && h.automaticChecks();
    };
    a.automaticDownloads = [m] {
        const auto& h = m->settingsHooks();
        return h.automaticDownloads && h.automaticDownloads();
    };
    a.setAutoCheck = [m](bool v) { m->setAutoCheck(v); };
    a.setAutoInstall = [m](bool v) { m->setAutoInstall(v); };
    a.startsAtLogin = [m] {
        const auto& h = m->settingsHooks();
        // Anything but exactly "enabled" reads as off, an unset hook included.
        return h.loginItemStatus && h.loginItemStatus() == "enabled";
    };
    a.setStartAtLogin = [m](bool v) { m->setStartAtLogin(v); };
    a.setShowStatusPanel = [m](bool v) { m->setShowStatusPanel(v); };
    a.setOpenLogOnStart = [m](bool v) { m->setOpenLogOnStart(v); };
    a.setSkipDuplicates = [m](bool v) { m->setSkipDuplicates(v); };
    a.setClockCheck = [m](bool v) { m->setClockCheck(v); };
    a.setSlowLinkWarn = [m](bool v) { m->setSlowLinkWarn(v); };
    a.reofferDeviceNames = [m] { m->reofferDeviceNames(); };
    a.reofferSlowLink = [m] { m->reofferSlowLink(); };
    a.openUploadDestination = [m] { m->openUploadDestination(); };
    a.reofferSkippedSerials = [m] { m->reofferSkippedSerials(); };
    a.openTimeSlate = [m] { m->openTimeSlate(); };
    a.openMeasureClock = [m] { m->openMeasureClock(); };
    return a;
}

}  // namespace ferrow
