// The Settings window: every tab over an empty prefs.json (no renderer, no
// notice, nothing waiting) and over a full one (every key stored, the tools
// found, notices shown).

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSize>

#include "app/widgets/mainwindow/QtTheme.hpp"
#include "app/widgets/settings/SettingsWindow.hpp"
#include "app/owner/AppModel.hpp"
#include "app/models/PilotIDModel.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/models/SettingsModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/StorageModel.hpp"
#include "app/base/VirtualQueue.hpp"
#include "foundation/JSONFileStore.hpp"
#include "gallery/Gallery.hpp"
#include "support/TempFolder.hpp"

namespace {

using namespace ferrow;

const char* const kTabNames[] = {"general", "checks", "advanced", "panoramas", "fpv", "360"};

// A model over its own prefs.json whose storage sees no mounted drive.
void useStorageOnly(AppModel& model, const test::TempFolder& tmp) {
    model.prefs().use(JSONFileStore(tmp / "prefs.json"));
    model.usePaths({.support = tmp.path()});
    model.settings().loadMirrors();
    StorageModel::System system;
    system.mounts = [] { return std::vector<StagingFallback::MountInfo>{}; };
    model.storage().useSystem(std::move(system));
}

// A bridge whose cache-drive box lists what the model's storage offers.
SettingsBridge storageBridge(AppModel& model) {
    SettingsBridge bridge;
    bridge.stagingOptions = [&model] {
        std::vector<StagingChoice> choices;
        for (const StagingOption& o : model.storage().stagingOptions()) choices.push_back({o.label, o.path});
        return choices;
    };
    bridge.stagingSelection = [&model] { return model.storage().stagingSelection(); };
    bridge.locateStudio = [] { return std::optional<std::string>(); };
    return bridge;
}

void shootEveryTab(gallery::Context& g, test::VirtualQueue& queue, AppModel& model, SettingsWindow& window,
                   const std::string& variant) {
    for (int tab = 0; tab < 6; ++tab) {
        model.settings().showTab(tab);
        window.refresh();
        // The 360 tab once the search for the studio it starts as it shows
        // has answered.
        if (tab == 5) {
            // Until it answers the tab says it is looking.
            if (variant == "empty") g.shoot("settings/360-checking", window, {.size = QSize(580, 600)});
            window.setAttribute(Qt::WA_DontShowOnScreen, true);
            window.show();
            if (!queue.runUntil([&] {
                    const auto* status = window.findChild<QLabel*>("studioStatus");
                    return status && !status->text().isEmpty() && status->text() != SettingsTabs::studioChecking;
                }, 20))
                g.fail("the search for the studio did not answer");
        }
        const std::string name = "settings/" + std::string(kTabNames[tab]) + "-" + variant;
        gallery::Checks checks{.size = QSize(580, 600)};
        // Over an empty prefs.json every safety check is on: the first switch's track is sky blue.
        if (tab == 1 && variant == "empty") checks.pixels.push_back({QPoint(520, 72), toQColor(Theme::sky)});
        g.shoot(name, window, checks);
        // The rest of a tab taller than the window, scrolled to its end.
        auto* scroll = qobject_cast<QScrollArea*>(window.tabs()->currentWidget());
        if (scroll && scroll->verticalScrollBar()->maximum() > 0) {
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            g.shoot(name + "-end", window, {.size = QSize(580, 600)});
            scroll->verticalScrollBar()->setValue(0);
        }
    }
    window.close();
}

JSONObject fullPrefs() {
    return JSONObject{
        {"snooze_minutes", 240},
        {"show_card_preview", false},
        {"card_naming_enabled", true},
        {"show_status_panel", true},
        {"open_log_on_start", true},
        {"skip_pass2_photographer", true},
        {"per_file_routing", false},
        {"skip_duplicate_clips", false},
        {"clock_check_enabled", true},
        {"panorama_render", true},
        {"panorama_fast_previews", false},
        {"panorama_keep_open", true},
        {"panorama_export_path", "/media/pilot/T7 Shield/Panorama exports/2026/full-resolution renders"},
        {"panorama_export_format", "both"},
        {"panorama_open_app", "/usr/share/applications/darktable.app"},
        {"gyroflow_auto", false},
        {"gyroflow_panel", true},
        {"gyroflow_style", "both"},
        {"warn_drone_usb_link", false},
        {"verify_copy", false},
        {"send_logs_to_bw", false},
        {"victorialogs_url", "http://logs.local:9428"},
    };
}

SettingsBridge fullBridge() {
    SettingsBridge b;
    b.stagingOptions = [] {
        return std::vector<StagingChoice>{{"Internal disk (default)", std::nullopt},
                                          {"T7 Shield (512 GB free)", "/media/pilot/T7 Shield"},
                                          {"Choose Folder…", "__choose__"}};
    };
    b.stagingSelection = [] { return std::string("T7 Shield (512 GB free)"); };
    b.pilotNotice = [] {
        return std::string("⚠ Your local copy folder (/home/pilot/Sync) is synced by a cloud drive. Pick another drive "
                           "under Cache drive so footage is not uploaded.");
    };
    b.pendingDeliveryCount = [] { return 3; };
    b.panorama = [] {
        return RendererView{true, "PanoVolo 3.2.1", "Rendering 1 · 2 panorama(s) in line", false,
                            "Found 3 panorama set(s) in 2026-06-12 — those without previews are queued."};
    };
    b.stabilizer = [] {
        return RendererView{true, "Gyroflow 1.6.0", "Paused — 4 clip(s) waiting", true,
                            "Queued 4 clip(s) for stabilizing. Left out: 1 already stabilized."};
    };
    b.hasCameraReport = [] { return true; };
    b.locateStudio = [] { return std::optional<std::string>("/usr/bin/dji-studio"); };
    b.studioVersion = [](const std::string&) { return std::optional<std::string>("2.1.4"); };
    return b;
}

}  // namespace

FERROW_GALLERY_PAGE(settings_tabs) {
    {
        test::TempFolder tmp;
        test::VirtualQueue queue;
        AppModel model(queue, false);
        model.prefs().use(JSONFileStore(tmp / "prefs.json"));
        model.usePaths({.support = tmp.path()});
        model.settings().loadMirrors();
        SettingsWindow window(model);
        SettingsBridge bridge;
        bridge.locateStudio = [] { return std::optional<std::string>(); };
        window.setBridge(std::move(bridge));
        shootEveryTab(g, queue, model, window, "empty");
        if (std::filesystem::exists(tmp / "prefs.json")) g.fail("showing every tab wrote prefs.json");
    }
    {
        test::TempFolder tmp;
        test::VirtualQueue queue;
        AppModel model(queue, false);
        model.prefs().use(JSONFileStore(tmp / "prefs.json"));
        if (!model.prefs().update([](JSONObject& o) { o = fullPrefs(); })) g.fail("the sample prefs.json could not be written");
        model.usePaths({.support = tmp.path()});
        model.settings().loadMirrors();
        model.storage().loadSwitch(JSONObject{{"accelerated_caching", true}});
        model.pilot().resolve(std::string("PILOT-7F3A"));
        model.status().identified("fpv", "S3 · ferrow-footage  /Drones/PILOT-7F3A/…");
        SettingsWindow window(model);
        window.setBridge(fullBridge());
        shootEveryTab(g, queue, model, window, "full");
    }
}

// The cache-drive menu of the model itself, before the drives' first check
// has answered: "checking…" in place of the drives.
FERROW_GALLERY_PAGE(settings_checking) {
    test::TempFolder tmp;
    test::VirtualQueue queue;
    AppModel model(queue, false);
    useStorageOnly(model, tmp);
    model.storage().refreshStagingMenu();  // the queue is not run: no answer yet
    SettingsWindow window(model);
    window.setBridge(storageBridge(model));
    model.settings().showTab(0);
    window.refresh();
    g.shoot("settings/general-checking", window, {.size = QSize(580, 600)});
    window.close();
}

// The Accelerated Caching switch while its kept-copies folder is tried (the
// try has not answered): the switch waits, disabled, with "checking…".
FERROW_GALLERY_PAGE(settings_caching_checking) {
    test::TempFolder tmp;
    test::VirtualQueue queue;
    AppModel model(queue, false);
    useStorageOnly(model, tmp);
    if (!model.storage().setStorageArea(tmp / "kept")) g.fail("the sample storage area could not be stored");
    if (!queue.runUntil([&model] { return !model.storage().measuring(); })) g.fail("the drives' check did not answer");
    model.storage().setAcceleratedCaching(true);  // the queue is not run: no answer yet
    if (!model.storage().cachingChecking()) g.fail("the switch is not waiting for its folder's try");
    SettingsWindow window(model);
    window.setBridge(storageBridge(model));
    model.settings().showTab(0);
    window.refresh();
    g.shoot("settings/general-caching-checking", window, {.size = QSize(580, 600)});
    window.close();
    // The try ends before its folder is removed.
    if (!queue.runUntil([&model] { return !model.storage().measuring(); })) g.fail("the folder's try did not answer");
}
