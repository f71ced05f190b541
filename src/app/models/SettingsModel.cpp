#include "app/models/SettingsModel.hpp"

#include "app/models/PrefsModel.hpp"
#include "foundation/ClockText.hpp"
#include "foundation/ProgressText.hpp"

namespace ferrow {

SettingsModel::SettingsModel(PrefsModel& prefs, Hooks hooks) : prefs_(prefs), hooks_(std::move(hooks)) {}

void SettingsModel::log(const std::string& text, const std::string& tag) const {
    if (hooks_.log) hooks_.log(ClockText::prefix() + text, tag);
}

void SettingsModel::load(const JSONObject& prefs) {
    const auto notice = changed_.notice();
    verifyCopy_ = prefs.getBool(verifyCopyKey).value_or(true);
    skipPass2_ = prefs.getBool(skipPass2Key).value_or(false);
    perFileRouting_ = prefs.getBool(perFileRoutingKey).value_or(true);
    loadStatusPanel(prefs);
}

void SettingsModel::loadStatusPanel(const JSONObject& prefs) {
    const auto notice = changed_.notice();
    showStatusPanel_ = prefs.getBool(ProgressStyleKeys::statusPanelKey).value_or(false);
}

Result<void> SettingsModel::store(std::string_view key, bool value) {
    if (!prefs_.file()) return {};
    Result<void> stored = prefs_.set(key, JSONValue(value));
    if (!stored) {
        log("Settings not saved — " + stored.error().message, "fail");
        // The switches show what is stored, which the next card goes by.
        load(prefs_.load());
    }
    return stored;
}

Result<void> SettingsModel::setVerifyCopy(bool on) {
    const auto notice = changed_.notice();
    Result<void> stored = store(verifyCopyKey, on);
    if (!stored) return stored;
    verifyCopy_ = on;
    if (on) {
        log("Copy check (Step 2) is ON.", "info");
    } else {
        log("Copy check (Step 2) is OFF — the copy is not compared with the card; takes effect on the next card.",
            "fail");
    }
    return stored;
}

Result<void> SettingsModel::setSkipPass2(bool skip) {
    const auto notice = changed_.notice();
    Result<void> stored = store(skipPass2Key, skip);
    if (!stored) return stored;
    skipPass2_ = skip;
    log(skip ? "Pass 2 verification disabled for stills cards (Fuji/Osmo) — takes effect on the next card inserted."
             : "Pass 2 verification re-enabled for stills cards (Fuji/Osmo).",
        "info");
    return stored;
}

Result<void> SettingsModel::setPerFileRouting(bool on) {
    const auto notice = changed_.notice();
    Result<void> stored = store(perFileRoutingKey, on);
    if (!stored) return stored;
    perFileRouting_ = on;
    log(on ? "Per-file lane routing ENABLED — each file will be routed by its own serial/make/model, and a "
             "mixed card will split across lanes. Takes effect on the next card inserted."
           : "Per-file lane routing disabled — the whole card follows one lane. The server-side "
             "lane-reconciler still corrects misroutes after arrival.",
        "info");
    return stored;
}

Result<void> SettingsModel::setShowStatusPanel(bool on) {
    const auto notice = changed_.notice();
    Result<void> stored = store(ProgressStyleKeys::statusPanelKey, on);
    if (stored) showStatusPanel_ = on;
    return stored;
}

}  // namespace ferrow
