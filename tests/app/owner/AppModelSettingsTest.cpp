// The settings actions of the app model: what each writes to prefs.json,
// which mirror it sets and the one line it logs.

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "app/owner/AppModel.hpp"
#include "app/models/LanesModel.hpp"
#include "app/models/LogModel.hpp"
#include "app/models/PrefsModel.hpp"
#include "app/models/SettingsModel.hpp"
#include "app/models/SheetsModel.hpp"
#include "app/models/StorageModel.hpp"
#include "app/models/WindowModel.hpp"
#include "foundation/JSONFileStore.hpp"
#include "support/TempFolder.hpp"
#include "app/base/VirtualQueue.hpp"

namespace ferrow {
namespace {

// A model whose preferences, support files and logs all lie in one temporary folder. The model
// comes last because it is built with the queue and with a hook that writes to layouts, so both
// must exist before it and outlive it.
struct SettingsFixture {
    test::TempFolder tmp;
    test::VirtualQueue queue;
    int layouts = 0;
    AppModel model;

    SettingsFixture() : model(queue, false, hooks()) {
        // The store and the paths are redirected before any test body runs, so that no action
        // reaches the preferences of the person running the tests.
        model.prefs().use(JSONFileStore(tmp / "prefs.json"));
        model.usePaths({.support = tmp.path(), .logs = tmp / "logs"});
    }
    AppModel::Hooks hooks() {
        AppModel::Hooks h;
        // Captures the fixture's address, so a fixture must stay where it was built and not be
        // copied or moved.
        h.applyLayout = [this] { ++layouts; };
        return h;
    }
    // Reads the file through a store of its own, so a test sees what reached the disk and not what
    // the model holds in memory.
    JSONObject prefs() const { return JSONFileStore(tmp / "prefs.json").load(); }
    // The log lines without their "[HH:mm:ss] " stamp, each checked to carry one.
    std::vector<AppModel::LogLine> lines() const {
        static const std::regex stamp(R"(^\[\d\d:\d\d:\d\d\] )");
        std::vector<AppModel::LogLine> out;
        for (const auto& l : model.log()) {
            EXPECT_TRUE(std::regex_search(l.text, stamp)) << l.text;
            // Cuts off 11 characters: "[12:34:56] " is two brackets, eight characters of time and
            // one space.
            out.push_back({l.text.substr(11), l.tag});
        }
        return out;
    }
};

using Line = AppModel::LogLine;

// A switch of the app model, or of its settings model (whose write must succeed).
using SettingsSetter = std::function<void(AppModel&, bool)>;
// The two overloads are told apart by the setter's return type, which lets the table below list
// both kinds alike. A setter of this kind returns nothing, so a failed write shows only in the
// file or the log.
SettingsSetter settingsSetter(void (SettingsModel::*setter)(bool)) {
    return [setter](AppModel& model, bool on) { (model.settings().*setter)(on); };
}
// Here the returned Result is checked on every call, so a case fails at the write itself and not
// just at the later look into the file.
SettingsSetter settingsSetter(Result<void> (SettingsModel::*setter)(bool)) {
    return [setter](AppModel& model, bool on) { EXPECT_TRUE((model.settings().*setter)(on)); };
}

TEST(AppModelSettings, EachSwitchWritesItsKeyAndLogsItsLine) {
    struct Case {
        const char* name;
        SettingsSetter setter;
        bool value;
        const char* key;
        // The whole expected log. An empty list demands silence, as for the preview and status
        // panel switches.
        std::vector<Line> lines;
    };
    // Some switches appear both on and off because their two lines are worded differently. Turning
    // the copy check off is tagged "fail" although the switch itself succeeds.
    const Case cases[] = {
        {"naming off", settingsSetter(&SettingsModel::setNaming), false, "card_naming_enabled",
         {{"Name cards when inserted is OFF.", "info"}}},
        {"naming on", settingsSetter(&SettingsModel::setNaming), true, "card_naming_enabled",
         {{"Name cards when inserted is ON.", "info"}}},
        {"duplicates off", settingsSetter(&SettingsModel::setSkipDuplicates), false, "skip_duplicate_clips",
         {{"Skip clips already uploaded is OFF — they will be uploaded again.", "info"}}},
        {"duplicates on", settingsSetter(&SettingsModel::setSkipDuplicates), true, "skip_duplicate_clips",
         {{"Skip clips already uploaded is ON.", "info"}}},
        {"clock off", settingsSetter(&SettingsModel::setClockCheck), false, "clock_check_enabled",
         {{"Camera clock check is OFF.", "info"}}},
        {"slow link off", settingsSetter(&SettingsModel::setSlowLinkWarn), false, "warn_drone_usb_link",
         {{"Warning about cards read through a drone is OFF.", "info"}}},
        {"verify off", settingsSetter(&SettingsModel::setVerifyCopy), false, "verify_copy",
         {{"Copy check (Step 2) is OFF — the copy is not compared with the card; takes effect on the next card.",
           "fail"}}},
        {"verify on", settingsSetter(&SettingsModel::setVerifyCopy), true, "verify_copy",
         {{"Copy check (Step 2) is ON.", "info"}}},
        {"skip pass 2", settingsSetter(&SettingsModel::setSkipPass2), true, "skip_pass2_photographer",
         {{"Pass 2 verification disabled for stills cards (Fuji/Osmo) — takes effect on the next card inserted.",
           "info"}}},
        {"pass 2 again", settingsSetter(&SettingsModel::setSkipPass2), false, "skip_pass2_photographer",
         {{"Pass 2 verification re-enabled for stills cards (Fuji/Osmo).", "info"}}},
        {"per file on", settingsSetter(&SettingsModel::setPerFileRouting), true, "per_file_routing",
         {{"Per-file lane routing ENABLED — each file will be routed by its own serial/make/model, and a mixed card "
           "will split across lanes. Takes effect on the next card inserted.",
           "info"}}},
        {"per file off", settingsSetter(&SettingsModel::setPerFileRouting), false, "per_file_routing",
         {{"Per-file lane routing disabled — the whole card follows one lane. The server-side lane-reconciler still "
           "corrects misroutes after arrival.",
           "info"}}},
        {"preview off", settingsSetter(&SettingsModel::setPreview), false, "show_card_preview", {}},
        {"open log on", settingsSetter(&SettingsModel::setOpenLogOnStart), true, "open_log_on_start", {}},
        {"status panel on", settingsSetter(&SettingsModel::setShowStatusPanel), true, "show_status_panel", {}},
        {"share fleet on", settingsSetter(&SettingsModel::setShareFleet), true, "registry_share", {}},
    };
    for (const Case& c : cases) {
        // A fresh fixture for each case, so that the log holds this switch's lines only and no key
        // is left over from the case before.
        SettingsFixture f;
        // Written past the model, after its store was set up. A setter that saved only its own
        // key, or an older copy of the file, would lose "other".
        EXPECT_TRUE(JSONFileStore(f.tmp / "prefs.json").save(JSONObject{{"other", "kept"}}));
        c.setter(f.model, c.value);
        const JSONObject p = f.prefs();
        EXPECT_EQ(p.getBool(c.key), c.value) << c.name;
        EXPECT_EQ(p.getString("other"), "kept") << c.name;
        EXPECT_EQ(f.lines(), c.lines) << c.name;
    }
}

TEST(AppModelSettings, MirrorsFollowTheirSettersAndLoadWithTheirDefaults) {
    SettingsFixture f;
    // There is no prefs.json yet, so the five checks below state the defaults: copy check and
    // per-file routing on, the other three off.
    f.model.settings().loadMirrors();
    EXPECT_TRUE(f.model.settings().verifyCopy());
    EXPECT_FALSE(f.model.settings().skipPass2());
    EXPECT_TRUE(f.model.settings().perFileRouting());
    EXPECT_FALSE(f.model.settings().showStatusPanel());
    EXPECT_FALSE(f.model.storage().acceleratedCaching());

    // Values of another type read as the defaults; a missing
    // "accelerated_caching" follows the older "local_repo_enabled".
    EXPECT_TRUE(JSONFileStore(f.tmp / "prefs.json")
        .save(JSONObject{{"verify_copy", "no"}, {"skip_pass2_photographer", 1}, {"per_file_routing", false},
                         {"show_status_panel", true}, {"local_repo_enabled", true}}));
    // The file was changed behind the model's back, so the mirrors have to be loaded again before
    // they can show it.
    f.model.settings().loadMirrors();
    EXPECT_TRUE(f.model.settings().verifyCopy());
    // The number 1 is not taken for true, just as the string "no" above is not taken for false.
    // Only a real boolean counts.
    EXPECT_FALSE(f.model.settings().skipPass2());
    EXPECT_FALSE(f.model.settings().perFileRouting());
    EXPECT_TRUE(f.model.settings().showStatusPanel());
    EXPECT_TRUE(f.model.storage().acceleratedCaching());

    // Each of the four setters is given the opposite of what its mirror now holds, so a setter
    // that wrote the file but forgot the mirror would be caught.
    EXPECT_TRUE(f.model.settings().setVerifyCopy(false));
    EXPECT_TRUE(f.model.settings().setSkipPass2(true));
    EXPECT_TRUE(f.model.settings().setPerFileRouting(true));
    EXPECT_TRUE(f.model.settings().setShowStatusPanel(false));
    EXPECT_FALSE(f.model.settings().verifyCopy());
    EXPECT_TRUE(f.model.settings().skipPass2());
    EXPECT_TRUE(f.model.settings().perFileRouting());
    EXPECT_FALSE(f.model.settings().showStatusPanel());
    // Exactly one: the setter called the hook, while loadMirrors() did not, even though it had
    // turned the panel's mirror on.
    EXPECT_EQ(f.layouts, 1) << "the status panel switch lays the main window out again";
}

TEST(AppModelSettings, PreviewOffEmptiesEveryLanesPicture) {
    SettingsFixture f;
    for (const char* key : {"A", "B"}) {
        f.model.lanes().start(key, key);
        f.model.lanes().amendLane(key, [key](LaneState& l) {
            l.previewPath = std::string("/tmp/") + key + ".jpg";
            l.previewCaption = "caption";
        });
    }
    // A finished lane stays in the list with its picture, as the check on all()[0] shows, so
    // switching the preview off has to reach finished lanes as well as running ones.
    f.model.lanes().finish("A");
    EXPECT_TRUE(f.model.settings().setPreview(true));
    // Guards the index below, and also keeps the last loop from passing merely because there are
    // no lanes to look at.
    ASSERT_FALSE(f.model.lanes().empty());
    EXPECT_EQ(f.model.lanes().all()[0].previewPath, "/tmp/A.jpg") << "turning on restores or clears nothing";
    EXPECT_TRUE(f.model.settings().setPreview(false));
    for (const LaneState& l : f.model.lanes().all()) {
        EXPECT_TRUE(l.previewPath.empty());
        EXPECT_TRUE(l.previewCaption.empty());
    }
}

TEST(AppModelSettings, SnoozeAndStartAtLogin) {
    SettingsFixture f;
    f.model.settings().setSnoozeMinutes(0);
    // Zero is neither raised to a minimum nor dropped, and the setter logs nothing.
    EXPECT_EQ(f.prefs().getInt("snooze_minutes"), 0) << "stored unchanged";
    EXPECT_TRUE(f.model.log().empty());

    // A refused login item: the error first, then the state; the wish is kept.
    std::vector<bool> calls;
    // Stands in for the system's login item: it notes each request and refuses it with a text,
    // while the status stays "off" whatever was asked.
    f.model.settings().connectSystem({.setLoginItem = [&](bool on) -> std::optional<std::string> {
                                 calls.push_back(on);
                                 return "Operation not permitted";
                             },
                             .loginItemStatus = [] { return std::string("off"); }});
    f.model.settings().setStartAtLogin(true);
    EXPECT_EQ(calls, std::vector<bool>{true});
    // The second line comes from the reported status and not from the request: true was asked for,
    // yet "off" is logged.
    EXPECT_EQ(f.lines(), (std::vector<Line>{{"Start at Login: Operation not permitted", "fail"},
                                            {"Start at Login is off.", "info"}}));
    // The wish is stored apart from the real state and survives the refusal. keepAliveOnLaunch
    // goes by the same key when it decides whether to install the watchdog.
    EXPECT_EQ(f.prefs().getBool("start_at_login_wanted"), true);

    // Without an updater the update switches still say what was chosen.
    SettingsFixture g;
    // This fixture never calls connectSystem, so there is nothing behind these switches. The log
    // line must come all the same.
    g.model.settings().setAutoCheck(true);
    g.model.settings().setAutoInstall(false);
    EXPECT_EQ(g.lines(), (std::vector<Line>{{"Checking for updates automatically is ON.", "info"},
                                            {"Installing updates automatically is OFF.", "info"}}));
    EXPECT_TRUE(g.prefs().empty()) << "the updater keeps its own switches";
}

TEST(AppModelSettings, ReofferedQuestionsForgetTheirAnswersOnly) {
    SettingsFixture f;
    // Four neighbouring keys, of which each action may remove only its own. The named units are an
    // empty list, which must still be there afterwards.
    EXPECT_TRUE(JSONFileStore(f.tmp / "prefs.json")
        .save(JSONObject{{"named_devices", JSONArray{}},
                         {"card_devices", JSONObject{{"UUID-1", "GOG-1"}}},
                         {"card_device_never", JSONArray{JSONValue("UUID-2")}},
                         {"card_slowlink_never", JSONArray{JSONValue("UUID-3")}}}));
    f.model.settings().reofferDeviceNames();
    // Loaded again after the first action and before the second, so that the drone-link answers
    // can be seen to outlast the clearing of the unit answers.
    JSONObject p = f.prefs();
    EXPECT_FALSE(p.contains("card_devices"));
    EXPECT_FALSE(p.contains("card_device_never"));
    EXPECT_TRUE(p.contains("named_devices")) << "the named units stay";
    EXPECT_TRUE(p.contains("card_slowlink_never"));
    f.model.settings().reofferSlowLink();
    EXPECT_FALSE(f.prefs().contains("card_slowlink_never"));
    EXPECT_EQ(f.lines(),
              (std::vector<Line>{
                  {"Goggles unit answers cleared — Ferrow will ask which unit each Goggles card came from.", "info"},
                  {"Drone-link answers cleared — Ferrow will warn again about cards read through a drone.", "info"}}));
}

TEST(AppModelSettings, SkippedSerialsClearedIsLoggedOnlyWhenTheCacheIsGone) {
    const Line cleared{"Skipped serials cleared — they will be offered again.", "info"};
    {
        // Each case has its own fixture, because the exact list of log lines is compared and the
        // second case needs a folder where the first had a file.
        SettingsFixture f;
        const auto cache = f.tmp.file("serial-skip-cache.json", R"({"version": 1, "skipped": {"X1": {}}})");
        f.model.settings().reofferSkippedSerials();
        EXPECT_FALSE(std::filesystem::exists(cache));
        f.model.settings().reofferSkippedSerials();  // no file now: gone all the same
        EXPECT_EQ(f.lines(), (std::vector<Line>{cleared, cleared}));
    }
    {
        // Something in its place that cannot be removed: a folder with content.
        SettingsFixture f;
        // Creates serial-skip-cache.json as a folder with a file in it. A plain remove refuses a
        // folder that is not empty, whatever rights the user running the test has.
        f.tmp.file("serial-skip-cache.json/inside", "x");
        f.model.settings().reofferSkippedSerials();
        // One line in all, so the failure is not followed or preceded by the "cleared" line.
        ASSERT_EQ(f.model.log().size(), 1u);
        EXPECT_EQ(f.model.log()[0].tag, "fail");
        // Searched for and not compared whole, because the text starts with the time stamp and
        // ends with details that are not fixed here.
        EXPECT_NE(f.model.log()[0].text.find("Skipped serials NOT cleared — can't remove "), std::string::npos);
        EXPECT_TRUE(std::filesystem::exists(f.tmp / "serial-skip-cache.json/inside"));
    }
}

TEST(AppModelSettings, ADamagedPrefsFileIsSetAsideAndRebuiltWithTheKey) {
    SettingsFixture f;
    f.tmp.file("prefs.json", "{not json");
    // The first write after the damage. It has to succeed, so the unreadable file must be moved
    // out of the way and must not block the switch.
    EXPECT_TRUE(f.model.settings().setVerifyCopy(false));
    EXPECT_EQ(f.prefs().getBool("verify_copy"), false);
    int asides = 0;
    for (const auto& e : std::filesystem::directory_iterator(f.tmp.path())) {
        // rfind with position 0 looks only at the start of the name, so this counts names
        // beginning with the prefix, whatever follows it. The rebuilt prefs.json does not match.
        if (e.path().filename().string().rfind("prefs.json.corrupt-", 0) == 0) ++asides;
    }
    EXPECT_EQ(asides, 1) << "the damaged file is kept beside the rebuilt one";
}

TEST(AppModelSettings, ASwitchThatCannotBeStoredSaysSoInTheLog) {
    SettingsFixture f;
    f.tmp.file("blocker", "a file where a folder should be");
    // The parent of this path is a plain file, so the store can neither create the folder nor
    // write into it. Unlike a read-only folder, this also stops a test run as root.
    f.model.prefs().use(JSONFileStore(f.tmp / "blocker/prefs.json"));
    // setNaming returns nothing, so the log is the only place where the caller can learn of the
    // failure.
    f.model.settings().setNaming(false);
    const auto lines = f.lines();
    ASSERT_FALSE(lines.empty());
    // Only the first line is fixed: the failure must come before anything else the switch may log.
    EXPECT_EQ(lines.front().text.rfind("Settings not saved — ", 0), 0u) << lines.front().text;
    EXPECT_EQ(lines.front().tag, "fail");
}

TEST(AppModelSettings, ToolsOpenTheirSheetsInTheMainWindow) {
    SettingsFixture f;
    f.model.sheets().openUploadDestination();
    ASSERT_TRUE(f.model.sheets().shown());
    EXPECT_EQ(firstRunDialogID(*f.model.sheets().shown()), "dest");
    // std::get throws if another kind of sheet is shown, so this checks the kind a second time
    // along with the flag.
    EXPECT_FALSE(std::get<FirstRunSheet::Destination>(*f.model.sheets().shown()).flag);
    // The sheet before is not closed first: opening the next one simply takes its place, here and
    // in the step after.
    f.model.sheets().openTimeSlate();
    EXPECT_EQ(firstRunDialogID(*f.model.sheets().shown()), "slate");
    f.model.sheets().openMeasureClock();
    EXPECT_EQ(firstRunDialogID(*f.model.sheets().shown()), "measure");
    // The test never shows the window itself, so opening the sheets must have done it.
    EXPECT_TRUE(f.model.window().visible());
    // Compared with the value from just before, so the test does not depend on where the count
    // starts or on what the earlier steps did to it.
    const int generation = f.model.settings().generation();
    f.model.settings().windowClosed();
    EXPECT_EQ(f.model.settings().generation(), generation + 1);
}

}  // namespace
}  // namespace ferrow
