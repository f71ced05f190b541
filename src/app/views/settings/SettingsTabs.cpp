/*
 * Builds the rows and the display values of the Settings tabs, and gives an unfilled bridge its
 * default actions. The row functions pair a reader with a writer: the reader goes to the
 * preferences, a model, an action or the bridge, and the writer passes the flip on without
 * touching the row. The view functions instead take one preferences snapshot and the bridge's
 * answers and return plain values that can be compared. Nothing is cached here, so a caller sees a
 * change by calling the view function again or letting the row read again. Rows hold pointers or
 * references to what they read, so they must be dropped before those objects go.
 */
#include "app/views/settings/SettingsTabs.hpp"

#include "app/models/PanoramaModel.hpp"
#include "app/models/StabilizeModel.hpp"
#include "app/models/StagingOption.hpp"
#include "cards/NamingEnvironment.hpp"
#include "cards/SlowLinkStore.hpp"
#include "engine/records/CardSession.hpp"
#include "foundation/ProgressText.hpp"
#include "foundation/Version.hpp"
#include "metadata/clock/ClockCheckStep.hpp"
#include "postprocess/DJIStudio.hpp"
#include "metadata/clock/ClockCheck.hpp"

namespace ferrow {

// The lambdas keep raw pointers to both models, so the models must outlive this bridge and every
// copy of it. Each member is tested first, which makes a second call harmless and lets a test or
// the shell set its own version beforehand. Inside this body `panorama` is the model parameter,
// which hides the bridge member of the same name.
void SettingsBridge::fillDefaults(PanoramaModel& panorama, StabilizeModel& stabilize) {
    PanoramaModel* p = &panorama;
    StabilizeModel* s = &stabilize;
    if (!setPanoExportFormat) {
        setPanoExportFormat = [p](const std::string& format) { p->setExportFormat(format); };
    }
    if (!resetOpenApp) {
        resetOpenApp = [p] { p->resetOpenApp(); };
    }
    if (!setGyroflowStyle) {
        setGyroflowStyle = [s](const std::string& style) { s->setStyle(style); };
    }
    // Needs neither model, so this default keeps working whatever their lifetime.
    if (!locateStudio) locateStudio = [] { return DJIStudio::locate(); };
    // Asking the version starts the studio's program: the window's search
    // asks it once per place the studio is found at.
    if (!studioVersion) studioVersion = [](const std::string& app) { return DJIStudio::version(app); };
}

namespace SettingsTabs {

namespace {

// A Boolean key read fresh from the preferences: its default when missing or
// of another type.
std::function<bool()> stored(const PrefsModel& prefs, std::string_view key, bool fallback) {
    // The key is copied into a string because a string_view could outlive its text once the row is
    // stored. The preferences are held by reference and loaded on each call, so a value written
    // after the row was built is seen the next time it is read.
    return [&prefs, key = std::string(key), fallback] { return prefs.load().getBool(key).value_or(fallback); };
}

// Holds a reference to the caller's function, not a copy: a bridge member connected or replaced
// after the row was built is still the one that runs. The price is that the bridge must stay at
// the same address for as long as the row lives, and a temporary must not be passed.
template <typename F>
std::function<void(bool)> call(const F& f) {
    // Emptiness is tested at the flip, not when the row is built, so an unconnected member does
    // nothing and one connected later works.
    return [&f](bool v) {
        if (f) f(v);
    };
}

// An action of the window's: a copy of it, which does nothing when empty.
std::function<void(bool)> act(std::function<void(bool)> f) {
    // Owns its copy, so the row does not depend on the lifetime of the SettingsActions it came
    // from, but replacing that action later does not reach rows already built. The wrapper itself
    // is not empty, so the test for an empty action has to be made in here.
    return [f = std::move(f)](bool v) {
        if (f) f(v);
    };
}
// The same for one-shot rows, whose action takes no value; the argument's signature picks the
// overload.
std::function<void()> act(std::function<void()> f) {
    return [f = std::move(f)] {
        if (f) f();
    };
}
// An empty question reads as false, so its switch shows off instead of throwing bad_function_call.
std::function<bool()> ask(std::function<bool()> f) {
    return [f = std::move(f)] { return f && f(); };
}

}  // namespace

// Gives five rows, or seven with an updater. The updater is asked once, while building, so the
// list must be built again if that answer changes, and the positions after the second row shift by
// two. Find a row by its title, not by a fixed index.
std::vector<PrefToggle> generalSwitches(const PrefsModel& prefs, const SettingsModel& settings,
                                        const SettingsActions& actions) {
    std::vector<PrefToggle> rows;
    rows.push_back({"Show preview picture", "", stored(prefs, "show_card_preview", true), act(actions.setPreview)});
    rows.push_back({"Offer to name cards", "Suggests a name like TF128_A3S.7 for cards called Untitled or NO NAME.",
                    stored(prefs, NamingEnvironment::enabledKey, true), act(actions.setNaming)});
    // Both tests are needed: the function may be empty, and calling an empty std::function throws.
    if (actions.hasUpdater && actions.hasUpdater()) {
        rows.push_back({"Check for updates automatically", "", ask(actions.automaticChecks), act(actions.setAutoCheck)});
        rows.push_back(
            {"Install updates automatically", "", ask(actions.automaticDownloads), act(actions.setAutoInstall)});
    }
    rows.push_back({"Start Ferrow at Login", "", ask(actions.startsAtLogin), act(actions.setStartAtLogin)});
    // This row reads the settings model instead of the preferences file, so it shows what the
    // model holds now.
    const SettingsModel* s = &settings;
    PrefToggle panel{"Show technical status panel", "", [s] { return s->showStatusPanel(); },
                     act(actions.setShowStatusPanel)};
    // Must be set before the move below, which leaves `panel` without its contents.
    panel.live = true;
    rows.push_back(std::move(panel));
    rows.push_back({"Open log when offloads start", "", stored(prefs, ProgressStyleKeys::openLogKey, false),
                    act(actions.setOpenLogOnStart)});
    return rows;
}

std::vector<PrefToggle> checksRows(const PrefsModel& prefs, SettingsModel& settings, const SettingsActions& actions) {
    SettingsModel* s = &settings;
    // The first row is inverted: the model stores whether to skip the comparison, while the switch
    // says whether to make it. Flipping it on passes true, calls setSkipPass2(false), and the
    // reader then gives !false, which is on. Keep both negations or neither. The routing row is
    // not inverted. These two write through the model, the last two through copied actions.
    return {
        {"Verify copies of photo cards",
         "Compares every photo with the card before uploading (Fuji and Osmo cards). Slower on big cards; "
         "recommended.",
         // A switch whose write fails is in the log and keeps the stored value, which the row reads back.
         [s] { return !s->skipPass2(); }, [s](bool v) { (void)s->setSkipPass2(!v); }},
        {"Send each file to its own camera's folder", "A card used in two cameras is split correctly. Recommended.",
         [s] { return s->perFileRouting(); }, [s](bool v) { (void)s->setPerFileRouting(v); }},
        {"Skip clips that were already uploaded",
         "If a card still holds clips from an earlier offload, they are not uploaded twice.",
         stored(prefs, CardSession::skipDuplicatesKey, true), act(actions.setSkipDuplicates)},
        {"Check camera clocks and time zones",
         "Warns when a camera or drone has the wrong date, time or time zone. Never changes your files.",
         stored(prefs, ClockCheck::clockCheckKey, true), act(actions.setClockCheck)},
    };
}

// The first two rows read the stored preference, but the pause row asks the bridge for the
// renderer's present state, so it shows off while no panorama source is connected. All three
// writers refer to the bridge's own members, so the bridge must outlive the rows.
std::vector<PrefToggle> panoramaRows(const PrefsModel& prefs, SettingsBridge& bridge) {
    SettingsBridge* b = &bridge;
    return {
        {"Render panorama previews",
         "Starts for each card as soon as it finishes, even while other cards are still offloading. Needs a Local "
         "folder library with the Catalog layout.",
         stored(prefs, "panorama_render", true), call(b->setPanoramaRender)},
        {"Fast previews (recommended)",
         "Renders the thumbnail-size previews from small stand-in tiles: seconds instead of minutes. "
         "Full-resolution DNG/TIFF exports always use the original tiles.",
         stored(prefs, "panorama_fast_previews", true), call(b->setPanoramaFast)},
        {"Pause rendering",
         "No new renders start while this is on; one already running finishes. Waiting panoramas keep their place.",
         [b] { return b->panorama && b->panorama().paused; }, call(b->setPanoramaPaused)},
    };
}

// Off when the key is missing, unlike the preview switches of the same tab, which default to on.
PrefToggle keepOpenRow(const PrefsModel& prefs, SettingsBridge& bridge) {
    return {"Keep Ferrow open to choose panoramas",
            "When a card brings in panorama sets, the window stays open and the log area shows the previews, one tab "
            "per set. Click a preview to render it at full resolution.",
            stored(prefs, "panorama_keep_open", false), call(bridge.setPanoKeepOpen)};
}

std::vector<PrefToggle> stabilizeRows(const PrefsModel& prefs, SettingsBridge& bridge) {
    return {
        {"Stabilize automatically",
         "When a card finishes, its Avata 2 and Neo 2 clips are queued without asking. (Gyroflow cannot read Neo 2 "
         "motion data yet, so those clips are skipped until it can.)",
         stored(prefs, "gyroflow_auto", true), call(bridge.setGyroflowAuto)},
        {"Show the progress panel",
         "Opens the main window's panel, in place of the log, while clips are being stabilized, and closes it when "
         "they are done.",
         stored(prefs, "gyroflow_panel", true), call(bridge.setGyroflowShowPanel)},
    };
}

// Reads the queue's state, not a preference, so there is no stored default: without a stabilizer
// in the bridge the switch shows off.
PrefToggle stabilizePauseRow(SettingsBridge& bridge) {
    SettingsBridge* b = &bridge;
    return {"Pause stabilizing",
            "No new render starts while this is on; one already running finishes. Waiting clips keep their place.",
            [b] { return b->stabilizer && b->stabilizer().paused; }, call(b->setGyroflowPaused)};
}

PrefToggle slowLinkRow(const PrefsModel& prefs, const SettingsActions& actions) {
    const PrefsModel* p = &prefs;
    // The whole preferences file object is handed to SlowLinkStore, so no key or fallback for this
    // switch is kept here.
    return {"Warn before reading a card through a drone",
            "A card left inside a drone is read over the drone's slow USB 2.0 link.",
            [p] { return SlowLinkStore::warnEnabled(p->file()); }, act(actions.setSlowLinkWarn)};
}

// The false before each action is closesWithDialog: closing an app-level sheet leaves these
// switches on, and only a change of the Settings window's close count turns them off.
std::vector<ActionToggle> droneRows(const SettingsActions& actions) {
    return {
        {"Ask again which goggles",
         "Goggles recordings carry no serial, so each card is matched to a unit you named. Switch on to forget those "
         "answers.",
         "Done — Ferrow will ask which unit the next Goggles card came from.", false, act(actions.reofferDeviceNames)},
        {"Ask again about drone-linked cards",
         "Cards you chose \"don't ask again\" for stay silent. Switch on to be warned about them again.",
         "Done — Ferrow will warn again when a card is read through a drone.", false, act(actions.reofferSlowLink)},
    };
}

// Not inverted, unlike the photo check in checksRows: the model's value and the switch mean the
// same.
PrefToggle verifyCopyRow(SettingsModel& settings) {
    SettingsModel* s = &settings;
    return {"Check the copy against the card (Step 2 of 3)",
            "Recommended. Re-reads every file from the card and from this computer and compares them before the card can "
            "be cleared. Off is faster, but a damaged copy would not be noticed; \"Purge Card on Success\" then "
            "starts unticked.",
            // A failed write is in the log and the switch keeps the stored value, which the row reads back.
            [s] { return s->verifyCopy(); }, [s](bool v) { (void)s->setVerifyCopy(v); }};
}

// The three rows that open something in the main window pass true for closesWithDialog, so they go
// off once observe() sees a sheet shown and then gone. The skipped-cameras row opens nothing and
// passes false, so its note stays until the Settings window closes.
std::vector<ActionToggle> toolRows(const SettingsActions& actions) {
    return {
        {"Upload destination", "Where your files are sent.",
         "Opened in the main window — close it there when you are done.", true, act(actions.openUploadDestination)},
        {"Ask again about skipped cameras",
         "Cameras you skipped, or that timed out, are not asked about again unless you switch this on.",
         "Done — Ferrow will ask about those cameras the next time it sees one.", false,
         act(actions.reofferSkippedSerials)},
        {"Show the Time Slate", "A big clock to film with each camera at the start of a shoot.",
         "Opened in the main window.", true, act(actions.openTimeSlate)},
        {"Measure a device clock",
         "Reads the Time Slate in a clip or photo and records how far that device's clock is off.",
         "Opened in the main window.", true, act(actions.openMeasureClock)},
    };
}

// During a check `on` is still the value from before, so cachingSwitch(false, true) gives an off,
// disabled switch with the note.
CachingSwitch cachingSwitch(bool on, bool checking) {
    if (!checking) return {on, true, ""};
    return {on, false, std::string(StagingOption::checkingLabel)};
}

GeneralView general(const StorageModel& storage, const SettingsBridge& bridge, const JSONObject& prefs) {
    GeneralView v;
    if (bridge.stagingOptions) v.staging = bridge.stagingOptions();
    // The selection is matched by label, not by path. With equal labels the first entry wins, and
    // with no match the index stays empty, so no entry is marked as chosen.
    const std::string selection = bridge.stagingSelection ? bridge.stagingSelection() : "";
    for (std::size_t i = 0; i < v.staging.size(); ++i) {
        if (v.staging[i].label == selection) {
            v.stagingIndex = static_cast<int>(i);
            break;
        }
    }
    if (bridge.pilotNotice) v.notice = bridge.pilotNotice();
    v.accelerated = cachingSwitch(storage.acceleratedCaching(), storage.cachingChecking());
    v.delivery = SettingsText::deliveryTitle(bridge.pendingDeliveryCount ? bridge.pendingDeliveryCount() : 0);
    // A missing key gives 120 minutes, which is index 3; a stored 45 gives no index.
    v.snoozeIndex = SettingsText::snoozeIndex(SettingsText::snoozeStored(prefs));
    return v;
}

// The search test must come first, or a renderer still being looked for would show as missing. A
// default RendererView counts as searched and not found, so a bridge without a source reads "Not
// found on this computer", not "Checking…".
SettingsText::Tinted rendererStatus(const RendererView& renderer) {
    if (!renderer.searched) return {studioChecking, false};
    return SettingsText::toolStatus(renderer.found, renderer.version);
}

PanoramasView panoramas(const SettingsBridge& bridge, const JSONObject& prefs) {
    // Asked once, so the status, notice and enabled state all come from the same answer.
    const RendererView r = bridge.panorama ? bridge.panorama() : RendererView{};
    PanoramasView v;
    v.renderer = rendererStatus(r);
    v.status = r.status;
    v.renderPreviewsEnabled = r.found;
    v.exportFolder = SettingsText::exportFolderText(SettingsText::stringOr(prefs, "panorama_export_path", ""));
    // A missing key selects "dng", index 0. A stored value that no segment has, such as "jpeg",
    // selects none and is not replaced by the default.
    v.format = SettingsText::segmentIndex(SettingsText::kExportFormats,
                                          SettingsText::stringOr(prefs, "panorama_export_format", "dng"));
    const std::string app = SettingsText::stringOr(prefs, "panorama_open_app", "");
    v.openWith = SettingsText::openWithText(app);
    v.resetVisible = !app.empty();
    v.notice = r.notice;
    return v;
}

FPVView fpv(const SettingsBridge& bridge, const JSONObject& prefs) {
    const RendererView r = bridge.stabilizer ? bridge.stabilizer() : RendererView{};
    FPVView v;
    v.renderer = rendererStatus(r);
    v.status = r.status;
    v.stabilizeEnabled = r.found;
    // Depends only on a kept report, not on whether the renderer was found.
    v.cameraSettingsEnabled = bridge.hasCameraReport && bridge.hasCameraReport();
    v.look = SettingsText::segmentIndex(SettingsText::kLooks, SettingsText::stringOr(prefs, "gyroflow_style", "smooth"));
    v.notice = r.notice;
    return v;
}

// The download link shows only in the middle case, after the search has answered without finding
// the studio, so it does not flash up during the first search.
StudioView studio(const ProgramSearch& search) {
    if (!search.answered()) return {{studioChecking, false}, false};
    if (!search.found()) return {SettingsText::toolStatus(false, std::nullopt), true};
    return {SettingsText::toolStatus(true, search.version()), false};
}

AdvancedView advanced(const StatusModel& status) {
    return {status.pilotID(), SettingsText::destinationText(status.destination()), appVersion()};
}

}  // namespace SettingsTabs
}  // namespace ferrow
