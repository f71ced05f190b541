#pragma once
// The Settings window's own state and the switches the windows mirror: the
// tab it shows, how many times it closed (its one-shot switches reset each
// time), and the copy check, Pass 2 for stills cards, per-file routing and
// the status panel as the preferences hold them. It owns them: the views
// read the accessors below and change them only through the named actions.
// Each switch is stored in the preferences; a write that fails is told in
// the log, the switch keeps what is stored and nothing announces the change.
// Main thread only, like the app model that owns it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/JSONFileStore.hpp"
#include "foundation/Result.hpp"
#include "app/base/Changed.hpp"

namespace ferrow {

class PrefsModel;

class SettingsModel {
public:
    // Raised by every action that changes what the views show.
    const Changed& changes() const { return changed_; }

    static constexpr std::string_view verifyCopyKey = "verify_copy";
    static constexpr std::string_view skipPass2Key = "skip_pass2_photographer";
    static constexpr std::string_view perFileRoutingKey = "per_file_routing";
    // On unless it holds a JSON false.
    static constexpr std::string_view previewKey = "show_card_preview";

    // What the model asks of its owner; every hook is optional.
    struct Hooks {
        // A line for the in-app log ("info" or "fail"), without its time.
        std::function<void(const std::string& text, const std::string& tag)> log;
        // The card previews were switched off: the lanes drop theirs.
        std::function<void()> dropPreviews;
        // The status panel was switched: the windows are laid out again.
        std::function<void()> layoutChanged;
        // The mirrors were read from the preferences (the other models'
        // switches follow).
        std::function<void(const JSONObject& prefs)> mirrorsLoaded;
    };

    // What the settings ask of the login item and the updater; connected by
    // the shell, each optional (no updater: the update switches only log).
    struct SystemHooks {
        std::function<std::optional<std::string>(bool on)> setLoginItem{}; // the error text, none on success
        std::function<std::string()> loginItemStatus{};                    // "enabled", "off", ...
        std::function<bool()> hasUpdater{};
        std::function<bool()> automaticChecks{};   // the updater's switches as they are now
        std::function<bool()> automaticDownloads{};
        std::function<void(bool)> setAutomaticChecks{};
        std::function<void(bool)> setAutomaticDownloads{};
    };
    const SystemHooks& systemHooks() const { return system_; }
    void connectSystem(SystemHooks hooks) { system_ = std::move(hooks); }

    // `prefs` is read at every call: start-up chooses its file later.
    explicit SettingsModel(PrefsModel& prefs, Hooks hooks = {});
    SettingsModel(const SettingsModel&) = delete;
    SettingsModel& operator=(const SettingsModel&) = delete;

    // ---- what the views read --------------------------------------------------
    // The Settings window's tab (0 General, 1 Checks, 2 Advanced, 3 Panoramas,
    // 4 FPV, 5 360), kept for the launch, never saved.
    int tab() const { return tab_; }
    // One more each time the Settings window closes.
    int generation() const { return generation_; }
    bool verifyCopy() const { return verifyCopy_; }
    bool skipPass2() const { return skipPass2_; }
    bool perFileRouting() const { return perFileRouting_; }
    bool showStatusPanel() const { return showStatusPanel_; }
    bool showPreview() const { return showPreview_; }

    // ---- actions ----------------------------------------------------------------
    void showTab(int tab) {
        const auto notice = changed_.notice();
        tab_ = tab;
    }
    void windowClosed() {
        const auto notice = changed_.notice();
        ++generation_;
    }
    // The mirrors as the preferences hold them (start-up); a value of another
    // type reads as the default.
    void load(const JSONObject& prefs);
    // The mirrors as the preferences hold them now, this model's and the
    // other models' (start-up).
    void loadMirrors();
    // Only the status panel's switch as stored (the window's restore).
    void loadStatusPanel(const JSONObject& prefs);
    // Shows or hides the status panel without storing the choice (samples).
    void showStatusPanelUnsaved(bool on) {
        const auto notice = changed_.notice();
        showStatusPanel_ = on;
    }

    // The pilot's switches: each is stored, then mirrored and logged. The
    // error when it could not be stored (logged too; the mirror keeps the
    // stored value). A model without a preferences file only mirrors.
    [[nodiscard]] Result<void> setVerifyCopy(bool on);
    [[nodiscard]] Result<void> setSkipPass2(bool skip);
    [[nodiscard]] Result<void> setPerFileRouting(bool on);
    // The windows are laid out again whether or not it was stored.
    [[nodiscard]] Result<void> setShowStatusPanel(bool on);

    // The card preview's switch; switched off, the lanes drop their previews.
    [[nodiscard]] Result<void> setPreview(bool on);
    // The switches the windows do not mirror: each is stored (a failed
    // write is logged) and, where the pilot should hear of it, logged.
    void setNaming(bool on);
    void setSkipDuplicates(bool on);
    void setClockCheck(bool on);
    void setSlowLinkWarn(bool on);
    void setOpenLogOnStart(bool on);
    void setSnoozeMinutes(int minutes);
    void setShareFleet(bool on);
    // Through the system hooks: the updater's switches and the login item.
    void setAutoCheck(bool on);
    void setAutoInstall(bool on);
    void setStartAtLogin(bool on);

    // Questions offered again: the stored answers are forgotten (goggles
    // units, drone links, skipped serials), and the log says whether they were.
    void reofferDeviceNames();
    void reofferSlowLink();
    void reofferSkippedSerials();

private:
    void log(const std::string& text, const std::string& tag) const;
    // Stores one key; a failure is logged and the mirrors read back.
    Result<void> store(std::string_view key, bool value);

    PrefsModel& prefs_;
    Hooks hooks_;
    SystemHooks system_;
    int tab_ = 0;
    int generation_ = 0;
    bool verifyCopy_ = true;
    bool skipPass2_ = false;
    bool perFileRouting_ = true;
    bool showStatusPanel_ = false;
    bool showPreview_ = true;
    Changed changed_;
};

}  // namespace ferrow
