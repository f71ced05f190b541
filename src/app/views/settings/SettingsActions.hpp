#pragma once
// What the Settings window's switches call beyond the models they read: the
// app's settings actions, and the updater's and the login item's state as
// the shell connects them. A member left empty reads as false and does
// nothing when called, so the rows and their tests stand alone.

#include <functional>

namespace ferrow {

class SettingsModel;
class SheetsModel;

struct SettingsActions {
    // General.
    std::function<void(bool)> setPreview;
    std::function<void(bool)> setNaming;
    std::function<bool()> hasUpdater;
    std::function<bool()> automaticChecks;  // the updater's switches as they are now
    std::function<bool()> automaticDownloads;
    std::function<void(bool)> setAutoCheck;
    std::function<void(bool)> setAutoInstall;
    std::function<bool()> startsAtLogin;  // the login item says "enabled"
    std::function<void(bool)> setStartAtLogin;
    std::function<void(bool)> setShowStatusPanel;
    std::function<void(bool)> setOpenLogOnStart;
    // Checks.
    std::function<void(bool)> setSkipDuplicates;
    std::function<void(bool)> setClockCheck;
    // FPV.
    std::function<void(bool)> setSlowLinkWarn;
    std::function<void()> reofferDeviceNames;
    std::function<void()> reofferSlowLink;
    // Advanced.
    std::function<void()> openUploadDestination;
    std::function<void()> reofferSkippedSerials;
    std::function<void()> openTimeSlate;
    std::function<void()> openMeasureClock;

    // Each member connected to the action of its name in the model that owns
    // it (the settings or the sheets model); the getters read the settings
    // model's system hooks at every call. Both models outlive the actions.
    static SettingsActions of(SettingsModel& settings, SheetsModel& sheets);
};

}  // namespace ferrow
