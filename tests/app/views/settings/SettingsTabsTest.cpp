// The Settings tabs without a display: the two row kinds, each tab's rows
// over prefs.json, and what each tab shows.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/views/settings/LogShippingField.hpp"
#include "app/views/settings/SettingsTabs.hpp"
#include "app/owner/AppModel.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/models/SettingsModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/StatusModel.hpp"
#include "app/models/StorageModel.hpp"
#include "foundation/JSONFileStore.hpp"
#include "platform/AppPaths.hpp"
#include "platform/LogShipping.hpp"
#include "support/TempFolder.hpp"
#include "app/base/VirtualQueue.hpp"
#include "app/base/BackgroundWork.hpp"
#include "app/models/ProgramSearch.hpp"

namespace ferrow {
namespace {

namespace T = SettingsText;

// One AppModel over a temporary folder, shared by most of the tests below. The tests write
// prefs.json with store() and read it back with prefs(), both through a JSONFileStore of their
// own, so a check sees what is on disk and not what the model remembers. The bridge starts with no
// callbacks of its own; a test sets those it needs. The folder and the queue are declared before
// the model that uses them, so they outlive it.
struct Fixture {
    test::TempFolder tmp;
    test::VirtualQueue queue;
    AppModel model{queue, false};
    SettingsBridge bridge;

    Fixture() {
        model.prefs().use(JSONFileStore(tmp / "prefs.json"));
        model.usePaths({.support = tmp.path()});
    }
    // Writes behind the model's back. Rows built before this call still show the new values at
    // their next appear(), because a row reads its key then and not when it is built.
    void store(const JSONObject& o) { EXPECT_TRUE(JSONFileStore(tmp / "prefs.json").save(o)); }
    SettingsActions actions() { return SettingsActions::of(model.settings(), model.sheets()); }
    JSONObject prefs() const { return JSONFileStore(tmp / "prefs.json").load(); }
    // Every row in view, as the window shows them.
    static std::vector<bool> shown(std::vector<PrefToggle>& rows) {
        // A row's `on` means nothing until appear() has read its key, hence the non-const rows.
        // The same rows can be passed again after a store() to see the new values.
        std::vector<bool> out;
        for (PrefToggle& r : rows) {
            r.appear();
            out.push_back(r.on);
        }
        return out;
    }
};

// Getter and setter are plain lambdas that count, so the test sees exactly when the row calls
// them: the getter at appear(), the setter at flip().
TEST(SettingsRows, APrefToggleReadsOnlyWhenShownAndWritesOncePerFlip) {
    int gets = 0;
    std::vector<bool> sets;
    bool stored = true;
    PrefToggle row{"T", "", [&] {
                       ++gets;
                       return stored;
                   },
                   [&](bool v) { sets.push_back(v); }};
    EXPECT_FALSE(row.on) << "off until shown";
    row.appear();
    EXPECT_TRUE(row.on);
    EXPECT_EQ(gets, 1);
    EXPECT_TRUE(sets.empty()) << "showing a row never writes";
    stored = false;  // changed elsewhere: shown only when the row comes into view again
    EXPECT_TRUE(row.on);
    row.flip(false);
    row.flip(true);
    EXPECT_EQ(sets, (std::vector<bool>{false, true}));
    EXPECT_EQ(gets, 1) << "a flip does not read back";
    // The setter here only records its argument, so `stored` is still false. Coming into view
    // again, the row drops the true left by the last flip and takes the getter's answer.
    row.appear();
    EXPECT_FALSE(row.on);
}

// The fourth argument decides whether a row also goes off when a sheet closes: false for `keep`,
// true for `sheet`. Both rows count into the same `runs`.
TEST(SettingsRows, AnActionToggleRunsOnceAndResetsWhenTheWindowOrItsSheetCloses) {
    int runs = 0;
    ActionToggle keep{"A", "caption", "done", false, [&] { ++runs; }};
    ActionToggle sheet{"B", "caption", "done", true, [&] { ++runs; }};
    // observe() is told the window's generation and whether a sheet is open. The resets below come
    // from a change between two calls, so both rows first see the resting state: generation 0, no
    // sheet.
    keep.observe(0, false);
    sheet.observe(0, false);
    EXPECT_EQ(keep.caption(), "caption");
    keep.flip(true);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(keep.caption(), "done");
    keep.flip(false);
    EXPECT_EQ(runs, 1) << "turning off runs nothing";
    keep.flip(true);
    sheet.flip(true);
    // One run from the first flip and one from each of the last two; the flip to off in between
    // added none.
    EXPECT_EQ(runs, 3);

    // A sheet opens and closes: only the row that closes with it goes off.
    keep.observe(0, true);
    // An open sheet leaves the row on. It is the step from true to false, two calls further down,
    // that turns it off.
    sheet.observe(0, true);
    EXPECT_TRUE(sheet.on);
    keep.observe(0, false);
    sheet.observe(0, false);
    EXPECT_TRUE(keep.on);
    EXPECT_FALSE(sheet.on);
    EXPECT_EQ(sheet.caption(), "caption");

    // The window closes: every switch goes off.
    keep.observe(1, false);
    // This row outlived the closing sheet, so the generation going from 0 to 1 is what turns it
    // off.
    EXPECT_FALSE(keep.on);
    EXPECT_EQ(runs, 3) << "resetting runs nothing";
}

TEST(SettingsTabsChecks, KeysDefaultsAndTheInvertedSkipKey) {
    Fixture f;
    f.model.settings().loadMirrors();
    auto rows = SettingsTabs::checksRows(f.model.prefs(), f.model.settings(), f.actions());
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].title, "Verify copies of photo cards");
    EXPECT_EQ(rows[1].title, "Send each file to its own camera's folder");
    EXPECT_EQ(rows[2].title, "Skip clips that were already uploaded");
    EXPECT_EQ(rows[3].title, "Check camera clocks and time zones");
    EXPECT_EQ(Fixture::shown(rows), (std::vector<bool>{true, true, true, true})) << "a fresh prefs.json";
    EXPECT_TRUE(f.prefs().empty()) << "showing writes nothing";

    // The title says verify but the key says skip, so the value is turned round on its way to the
    // file: off stores true, on stores false. Changing only the read or only the write would make
    // the switch show the opposite of what was chosen.
    rows[0].flip(false);
    EXPECT_EQ(f.prefs().getBool("skip_pass2_photographer"), true);
    ASSERT_EQ(f.model.log().size(), 1u);
    // The search starts at the bracket that ends the line's prefix, so the test does not depend on
    // what the prefix holds.
    EXPECT_NE(f.model.log()[0].text.find("] Pass 2 verification disabled for stills cards (Fuji/Osmo)"), std::string::npos);
    rows[0].flip(true);
    EXPECT_EQ(f.prefs().getBool("skip_pass2_photographer"), false);

    // Keys of another type read as their defaults; stored values as they are.
    Fixture g;
    // Three keys hold real booleans and count as stored; the skip key's true shows as off because
    // that row is inverted. "yes" is text, not a boolean, so the duplicates row falls back to its
    // default, on.
    g.store(JSONObject{{"skip_pass2_photographer", true}, {"per_file_routing", false},
                       {"skip_duplicate_clips", "yes"}, {"clock_check_enabled", false}});
    g.model.settings().loadMirrors();
    auto stored = SettingsTabs::checksRows(g.model.prefs(), g.model.settings(), g.actions());
    EXPECT_EQ(Fixture::shown(stored), (std::vector<bool>{false, false, true, false}));
}

TEST(SettingsTabsGeneral, SwitchesReadTheirKeysAndThereAreNoUpdateRowsWithoutAnUpdater) {
    Fixture f;
    // These rows are built before the file is written and the login hook connected, and are shown
    // only afterwards. The values expected below therefore also prove that building a row reads
    // nothing for good.
    auto rows = SettingsTabs::generalSwitches(f.model.prefs(), f.model.settings(), f.actions());
    std::vector<std::string> titles;
    for (const auto& r : rows) titles.push_back(r.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Show preview picture", "Offer to name cards", "Start Ferrow at Login",
                                                "Show technical status panel", "Open log when offloads start"}));
    f.store(JSONObject{{"show_card_preview", "text"}, {"card_naming_enabled", false}, {"open_log_on_start", true}});
    f.model.settings().connectSystem(
        {.loginItemStatus = [] { return std::string("waiting for approval in the desktop's settings"); }});
    // In order: "text" is no boolean, so the preview row keeps its default, on; card naming is
    // stored off; a login item still waiting for approval counts as off; the status panel is off;
    // opening the log is stored on.
    EXPECT_EQ(Fixture::shown(rows), (std::vector<bool>{true, false, false, false, true}));
    EXPECT_TRUE(rows[3].live) << "the status panel switch follows the model";

    // Starts from the hooks already connected, so the login status set above goes along with the
    // two new ones.
    SettingsModel::SystemHooks hooks = f.model.settings().systemHooks();
    hooks.hasUpdater = [] { return true; };
    hooks.automaticChecks = [] { return true; };
    f.model.settings().connectSystem(std::move(hooks));
    // Which rows exist is settled when the list is built, so it has to be built again. The two
    // update rows come in at positions 2 and 3, which makes 5 + 2 = 7 and moves the login row to
    // 4.
    auto withUpdater = SettingsTabs::generalSwitches(f.model.prefs(), f.model.settings(), f.actions());
    ASSERT_EQ(withUpdater.size(), 7u);
    EXPECT_EQ(withUpdater[2].title, "Check for updates automatically");
    EXPECT_EQ(withUpdater[3].title, "Install updates automatically");
    withUpdater[2].appear();
    EXPECT_TRUE(withUpdater[2].on);
}

TEST(SettingsTabsGeneral, SnoozeDeliveryAndNotice) {
    EXPECT_EQ(T::snoozeTitle(15), "15 minutes");
    EXPECT_EQ(T::snoozeTitle(30), "30 minutes");
    EXPECT_EQ(T::snoozeTitle(60), "1 hour");
    EXPECT_EQ(T::snoozeTitle(120), "2 hours");
    EXPECT_EQ(T::snoozeTitle(480), "8 hours");
    struct Case {
        JSONObject prefs;
        // Position in the snooze menu. A missing key or a value that is no whole number gives the
        // default, 2 hours at index 3. A whole number without an entry, such as 45, selects
        // nothing rather than the nearest entry.
        std::optional<int> index;
    };
    const Case cases[] = {
        {{}, 3},                                   // missing: 2 hours
        {{{"snooze_minutes", "30"}}, 3},           // text
        {{{"snooze_minutes", 30.5}}, 3},           // a fraction
        {{{"snooze_minutes", 45}}, std::nullopt},  // no entry has it
        {{{"snooze_minutes", 15}}, 0},
        {{{"snooze_minutes", 480}}, 5},
    };
    Fixture f;
    for (const Case& c : cases) {
        EXPECT_EQ(SettingsTabs::general(f.model.storage(), f.bridge, c.prefs).snoozeIndex, c.index) << c.prefs.dumps();
    }

    // The bridge has no pending count callback yet, and the title must then do without a number.
    EXPECT_EQ(SettingsTabs::general(f.model.storage(), f.bridge, {}).delivery, "Delivery");
    int pending = 3;
    f.bridge.pendingDeliveryCount = [&] { return pending; };
    f.bridge.stagingOptions = [] {
        return std::vector<StagingChoice>{{"Internal disk (default)", std::nullopt},
                                          {"T7 (512 GB free)", "/media/T7"},
                                          {"Choose Folder…", "__choose__"}};
    };
    // The current choice is named by its label, not by its path. The label is looked up among the
    // options, which gives index 1 here, so both callbacks must spell it the same way.
    f.bridge.stagingSelection = [] { return std::string("T7 (512 GB free)"); };
    const auto v = SettingsTabs::general(f.model.storage(), f.bridge, {});
    EXPECT_EQ(v.delivery, "Delivery (3)");
    EXPECT_EQ(v.stagingIndex, 1);
    EXPECT_TRUE(v.notice.empty());
}

// The Accelerated Caching switch while its folder is tried: it keeps what the
// model holds, cannot be flipped, and says "checking…" beside it.
TEST(SettingsTabsGeneral, TheCachingSwitchWaitsWhileItsFolderIsTried) {
    struct Case {
        bool on;
        bool checking;
        SettingsTabs::CachingSwitch shown;
    };
    const Case cases[] = {
        {false, false, {false, true, ""}},
        {true, false, {true, true, ""}},
        {false, true, {false, false, "checking…"}},
        {true, true, {true, false, "checking…"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SettingsTabs::cachingSwitch(c.on, c.checking), c.shown) << c.on << " " << c.checking;
    }

    // The tab reads the model's switch and its try.
    Fixture f;
    ASSERT_TRUE(f.model.storage().setStorageArea(f.tmp.folder("kept")));
    // Setting the storage area starts measuring of its own. It has to be over first, so that the
    // "checking…" seen below belongs to the caching switch.
    ASSERT_TRUE(f.queue.runUntil([&] { return !f.model.storage().measuring(); }));
    EXPECT_EQ(SettingsTabs::general(f.model.storage(), f.bridge, {}).accelerated,
              SettingsTabs::cachingSwitch(false, false));
    // Asking for caching does not turn it on. The switch stays off and locked while the folder is
    // tried, and turns on once the queue has run the try to its end.
    f.model.storage().setAcceleratedCaching(true);
    EXPECT_EQ(SettingsTabs::general(f.model.storage(), f.bridge, {}).accelerated,
              SettingsTabs::cachingSwitch(false, true));
    ASSERT_TRUE(f.queue.runUntil([&] { return !f.model.storage().measuring(); }));
    EXPECT_EQ(SettingsTabs::general(f.model.storage(), f.bridge, {}).accelerated,
              SettingsTabs::cachingSwitch(true, false));
}

TEST(SettingsTabsPanoramas, EmptyAndStoredPreferences) {
    Fixture f;
    // The rows come as render, fast previews and pause, with keep open added last. The first two
    // default to on, the other two to off.
    auto rows = SettingsTabs::panoramaRows(f.model.prefs(), f.bridge);
    rows.push_back(SettingsTabs::keepOpenRow(f.model.prefs(), f.bridge));
    EXPECT_EQ(Fixture::shown(rows), (std::vector<bool>{true, true, false, false}));
    auto v = SettingsTabs::panoramas(f.bridge, {});
    EXPECT_EQ(v.renderer, (T::Tinted{"Not found on this computer", true}));
    EXPECT_FALSE(v.renderPreviewsEnabled) << "no renderer: the button is disabled";
    EXPECT_EQ(v.exportFolder, (T::Tinted{"Not chosen", true}));
    EXPECT_EQ(v.format, 0) << "DNG";
    EXPECT_EQ(v.openWith, "Automatic (the desktop's default app)");
    EXPECT_FALSE(v.resetVisible);

    f.bridge.panorama = [] { return RendererView{true, std::nullopt, "Idle", true, "No panorama sets found in x."}; };
    // The 0 and the "yes" are not booleans, so render stays on and keep open stays off. Fast
    // previews is a real false. Pause has no key here: its true comes from the renderer view set
    // above.
    f.store(JSONObject{{"panorama_render", 0}, {"panorama_keep_open", "yes"}, {"panorama_fast_previews", false}});
    EXPECT_EQ(Fixture::shown(rows), (std::vector<bool>{true, false, true, false}))
        << "another type reads as the default; pause follows the queue";
    const JSONObject stored{{"panorama_export_path", "/srv/exports"},
                            {"panorama_export_format", "both"},
                            {"panorama_open_app", "/opt/Photo Editor.app"}};
    // The stored object is passed straight in, so the view depends on this argument and the
    // bridge, not on prefs.json. The renderer is present but gives no version, hence the word
    // "installed".
    v = SettingsTabs::panoramas(f.bridge, stored);
    EXPECT_EQ(v.renderer, (T::Tinted{"installed", false}));
    EXPECT_TRUE(v.renderPreviewsEnabled);
    EXPECT_EQ(v.exportFolder, (T::Tinted{"/srv/exports", false}));
    EXPECT_EQ(v.format, 2);
    EXPECT_TRUE(v.resetVisible);
    EXPECT_EQ(T::openWithText("/usr/share/applications/darktable.app"), "darktable");
    // The folder is dropped and a doubled .app ending goes completely: My.app.app becomes My, not
    // My.app.
    EXPECT_EQ(T::openWithText("/opt/My.app.app"), "My");
    // An unknown format selects no segment, while a missing one selects DNG at index 0.
    EXPECT_EQ(SettingsTabs::panoramas(f.bridge, JSONObject{{"panorama_export_format", "png"}}).format, std::nullopt);

    // The format segments write their value, one write per choice.
    f.bridge.fillDefaults(f.model.panorama(), f.model.stabilize());
    f.bridge.setPanoExportFormat(T::kExportFormats[1].value);
    EXPECT_EQ(f.prefs().getString("panorama_export_format"), "tiff");
    f.store(JSONObject{{"panorama_open_app", "/opt/x"}});
    // The key is removed, not emptied: a missing key is what gives the automatic choice and hides
    // the reset button.
    f.bridge.resetOpenApp();
    EXPECT_FALSE(f.prefs().contains("panorama_open_app"));
}

TEST(SettingsTabsFPV, RowsLookAndLeftOutSummary) {
    Fixture f;
    auto rows = SettingsTabs::stabilizeRows(f.model.prefs(), f.bridge);
    rows.push_back(SettingsTabs::stabilizePauseRow(f.bridge));
    rows.push_back(SettingsTabs::slowLinkRow(f.model.prefs(), f.actions()));
    EXPECT_EQ(Fixture::shown(rows), (std::vector<bool>{true, true, false, true}));
    auto v = SettingsTabs::fpv(f.bridge, {});
    EXPECT_EQ(v.look, 0) << "Smooth";
    EXPECT_FALSE(v.stabilizeEnabled);
    EXPECT_FALSE(v.cameraSettingsEnabled);
    // Same rule as for the snooze menu: a value of another type reads as the default, while text
    // that names no look selects nothing.
    EXPECT_EQ(SettingsTabs::fpv(f.bridge, JSONObject{{"gyroflow_style", 2}}).look, 0) << "a number reads as smooth";
    EXPECT_EQ(SettingsTabs::fpv(f.bridge, JSONObject{{"gyroflow_style", "wild"}}).look, std::nullopt);
    EXPECT_EQ(SettingsTabs::fpv(f.bridge, JSONObject{{"gyroflow_style", "both"}}).look, 2);

    rows[3].flip(false);
    EXPECT_EQ(f.prefs().getBool("warn_drone_usb_link"), false);
    ASSERT_EQ(f.model.log().size(), 1u);
    EXPECT_NE(f.model.log()[0].text.find("] Warning about cards read through a drone is OFF."), std::string::npos);

    f.bridge.fillDefaults(f.model.panorama(), f.model.stabilize());
    f.bridge.setGyroflowStyle(T::kLooks[1].value);
    EXPECT_EQ(f.prefs().getString("gyroflow_style"), "rush");

    // The drone rows stay on until the window closes.
    auto drones = SettingsTabs::droneRows(f.actions());
    for (auto& d : drones) EXPECT_FALSE(d.closesWithDialog);

    using Skips = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(T::stabilizeNotice(0, {}), "Nothing to stabilize.");
    EXPECT_EQ(T::stabilizeNotice(4, {}), "Queued 4 clip(s) for stabilizing.");
    // Clips are grouped by reason, whatever their names. Ten of one and two of the other tell the
    // sort orders apart: as text "10 …" comes before "2 …", while rising numbers would put the 2
    // first.
    Skips skips;
    for (int i = 0; i < 10; ++i) skips.push_back({"c" + std::to_string(i) + ".mp4", "already stabilized"});
    skips.push_back({"a.lrf", "not a plain video file"});
    skips.push_back({"b.lrf", "not a plain video file"});
    EXPECT_EQ(T::stabilizeNotice(2, skips),
              "Queued 2 clip(s) for stabilizing. Left out: 10 already stabilized, 2 not a plain video file.")
        << "sorted as text, counts included";
    EXPECT_EQ(T::stabilizeNotice(0, Skips{{"g.mp4", "Goggles recordings have no motion data"}}),
              "Nothing to stabilize. Left out: 1 Goggles recordings have no motion data.");
}

TEST(SettingsTabs360, StatusFromTheSearch) {
    test::VirtualQueue queue;
    std::vector<std::function<void()>> jobs;
    // Jobs are collected instead of run, so the test decides when the search happens and can look
    // at the state before it.
    BackgroundWork work(queue, [&](std::function<void()> job) { jobs.push_back(std::move(job)); });
    // Both lambdas below hold these by reference, so assigning to them changes what the next
    // search finds.
    std::optional<std::string> place, version;
    ProgramSearch search([&] { return place; }, [&](const std::string&) { return version; });
    // One full search: lookAgain() hands over a job, the loop runs it, and runReady() delivers the
    // answer through the queue. Without that last step studio() would still show the earlier
    // state.
    const auto answered = [&] {
        search.lookAgain(work, nullptr);
        for (auto& job : jobs) job();
        jobs.clear();
        queue.runReady();
        return SettingsTabs::studio(search);
    };
    using View = SettingsTabs::StudioView;
    EXPECT_EQ(SettingsTabs::studio(search), (View{{"Checking…", false}, false})) << "before the first answer";
    EXPECT_EQ(answered(), (View{{"Not found on this computer", true}, true}));
    place = "/usr/bin/dji-studio";
    EXPECT_EQ(answered(), (View{{"installed", false}, false})) << "a version it does not tell";
    place = "/opt/dji-studio";
    version = "2.1.4";
    EXPECT_EQ(answered(), (View{{"2.1.4", false}, false}));
    EXPECT_EQ(T::linkTitle("Get DJI Studio…", "https://www.dji.com/downloads/x"), "Get DJI Studio… (dji.com)");
}

TEST(SettingsTabsAdvanced, ToolRowsAndTheDestinationRule) {
    Fixture f;
    auto tools = SettingsTabs::toolRows(f.actions());
    ASSERT_EQ(tools.size(), 4u);
    const bool closes[] = {true, false, true, true};
    // Gives each row the current generation and "no sheet" as its starting point, before anything
    // is flipped.
    for (std::size_t i = 0; i < 4; ++i) tools[i].observe(f.model.settings().generation(), false);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(tools[i].closesWithDialog, closes[i]) << tools[i].title;

    tools[0].flip(true);
    ASSERT_TRUE(f.model.sheets().shown());
    EXPECT_EQ(firstRunDialogID(*f.model.sheets().shown()), "dest");
    EXPECT_EQ(tools[0].caption(), "Opened in the main window — close it there when you are done.");
    tools[1].flip(true);  // no cache file: cleared all the same, stays on
    // The sheet has to be seen open here before it is closed, since rows go off at the change from
    // open to closed.
    tools[0].observe(f.model.settings().generation(), true);
    tools[1].observe(f.model.settings().generation(), true);
    f.model.sheets().closeFirstRun();
    tools[0].observe(f.model.settings().generation(), false);
    tools[1].observe(f.model.settings().generation(), false);
    EXPECT_FALSE(tools[0].on) << "the sheet closed";
    EXPECT_TRUE(tools[1].on);
    // Closing the window changes the generation, and the next observe() notices it. That turns off
    // even the row that ignores sheets.
    f.model.settings().windowClosed();
    tools[1].observe(f.model.settings().generation(), false);
    EXPECT_FALSE(tools[1].on) << "left on, off after the window closes";

    auto verify = SettingsTabs::verifyCopyRow(f.model.settings());
    verify.appear();
    EXPECT_TRUE(verify.on) << "no verify_copy key";
    verify.flip(false);
    EXPECT_EQ(f.prefs().getBool("verify_copy"), false);
    EXPECT_EQ(f.model.log().back().tag, "fail");

    EXPECT_EQ(SettingsTabs::advanced(f.model.status()).destination, "—") << "launch value";
    // A card identified without a destination text leaves the dash in place; the text below
    // replaces it.
    f.model.status().identified("fpv", "");
    EXPECT_EQ(SettingsTabs::advanced(f.model.status()).destination, "—");
    f.model.status().identified("fpv", "S3 · footage  /Drones/PILOT-1/…");
    EXPECT_EQ(SettingsTabs::advanced(f.model.status()).destination, "S3 · footage  /Drones/PILOT-1/…");
    EXPECT_FALSE(SettingsTabs::advanced(f.model.status()).version.empty());
}

// The two models the log field reaches, over a prefs.json of their own; the
// preferences tell a failed write in that log, as in the app.
struct LogFieldModels {
    test::TempFolder tmp;
    AppPaths paths{.support = tmp.path()};
    LogModel log;
    // The callback writes to `log`, so `log` is declared first: it exists before the preferences
    // can report anything and is destroyed after them.
    PrefsModel prefs{paths, [this](const std::string& text, const std::string& tag) { log.add(text, tag); }};
    JSONObject stored() const { return JSONFileStore(tmp / "prefs.json").load(); }
};

TEST(LogShippingField, SwitchUrlAndWhatRunsResolve) {
    LogFieldModels f;
    // Long and uniform, so that the search through the log lines further down cannot match by
    // chance.
    const std::string token(48, 'a');
    const JSONObject maker{{"bw_log_url", "https://logs.example"}, {"bw_log_token", token}};
    ASSERT_TRUE(JSONFileStore(f.tmp / "prefs.json").save(maker));
    LogShippingField field(f.prefs, f.log);
    field.load();
    EXPECT_TRUE(field.sendToMaker) << "neither key: on";
    EXPECT_FALSE(field.urlVisible());

    field.setSend(false);
    EXPECT_EQ(f.stored().getBool("send_logs_to_bw"), false);
    ASSERT_EQ(f.log.size(), 1u);
    EXPECT_EQ(f.log[0].tag, "info");
    // Skips the nine characters before the closing bracket, the part of the line that the test
    // does not fix.
    EXPECT_EQ(f.log[0].text.substr(9), "] Sending run logs to Brantwell is OFF.");
    EXPECT_TRUE(field.urlVisible());
    // The maker's address and token are still in the file at this point; with sending off they
    // must not be used.
    EXPECT_EQ(LogShipping::resolve(f.stored(), std::nullopt), std::nullopt) << "off and no URL: nothing is shipped";

    // Spaces and tabs around the address are cut from what is stored, but the field itself is not
    // touched.
    field.url = " \thttp://h:9428/ \t";
    field.submit();
    EXPECT_EQ(f.stored().getString("victorialogs_url"), "http://h:9428/");
    EXPECT_EQ(field.url, " \thttp://h:9428/ \t") << "the field keeps the text as typed";
    EXPECT_EQ(f.log.size(), 1u) << "saving logs nothing";
    const auto target = LogShipping::resolve(f.stored(), std::nullopt);
    ASSERT_TRUE(target);
    // Only the start is compared, so this check leaves open how the base ends after the port.
    EXPECT_EQ(target->base.rfind("http://h:9428", 0), 0u) << target->base;
    EXPECT_FALSE(target->isBrantwell);

    field.url = "typed, not saved";
    field.load();
    EXPECT_EQ(field.url, "http://h:9428/") << "an unsaved edit is lost when the field comes back";

    field.setSend(true);
    EXPECT_EQ(f.stored().getString("victorialogs_url"), "http://h:9428/") << "the URL stays stored";
    EXPECT_EQ(f.stored().getString("bw_log_token"), token) << "the maker's settings are never rewritten";
    for (const auto& l : f.log) EXPECT_EQ(l.text.find(token), std::string::npos);

    field.url = "";
    field.submit();
    EXPECT_EQ(f.stored().getString("victorialogs_url"), "") << "an empty field stores the empty text";
}

}  // namespace
}  // namespace ferrow
