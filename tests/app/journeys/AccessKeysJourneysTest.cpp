// The keyboard where a control is made again or its words change, as a pilot
// working without the mouse meets it in the real window: a service chosen
// from the destination sheet's picker keeps the sheet and the keys; a
// button whose words are set again keeps its access key; the topmost layer's
// access key wins; Return after choosing a folder for a folder card offloads
// it; every sheet opens with the keys on a control; the tool windows' buttons
// have access keys. Each step leaves a picture beside the gallery's.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "Desktop.hpp"
#include "foundation/JSONValue.hpp"
#include "support/MediaFixtures.hpp"
#include "support/Requirement.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::Journey;
using test::Pick;
using test::Shown;
using test::Snapshot;

#ifdef FERROW_APP_BINARY

void accessKeysHome(Journey& j, bool localCopies) {
    JSONObject prefs = test::folderDestinationPrefs(j.home().folder("Footage"), localCopies);
    prefs.set("storage_area", JSONValue(j.home().folder("Storage").string()));
    test::writePrefs(j, prefs);
}

const Shown* keysAt(const Snapshot& s) { return s.byID(s.focus); }

bool under(const Shown& w, const std::string& ancestor) {
    return std::find(w.ancestors.begin(), w.ancestors.end(), ancestor) != w.ancestors.end();
}

// The control with the keyboard satisfies `wanted`, within a while.
::testing::AssertionResult keyboardOn(Journey& j, const std::function<bool(const Shown&)>& wanted, const std::string& what,
                                      double seconds = 20) {
    std::string seen = "nothing";
    const bool on = test::eventually(
        [&] {
            const auto s = j.snapshot();
            const Shown* f = s ? keysAt(*s) : nullptr;
            seen = f ? f->describe() : std::string("nothing");
            return f && wanted(*f);
        },
        seconds, std::chrono::milliseconds(150));
    if (on) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the keyboard is not on " << what << " but on " << seen;
}

// Tab until the control with the keyboard satisfies `wanted` (each Tab read
// once it has moved the keyboard on).
::testing::AssertionResult tabUntil(Journey& j, const std::function<bool(const Shown&)>& wanted, const std::string& what) {
    std::int64_t last = 0;
    std::string path;
    for (int step = 0; step < 20; ++step) {
        std::optional<Snapshot> s;
        test::eventually(
            [&] {
                s = j.snapshot();
                const Shown* f = s ? keysAt(*s) : nullptr;
                return f && f->id != last;
            },
            10);
        const Shown* f = s ? keysAt(*s) : nullptr;
        if (f && wanted(*f)) return ::testing::AssertionSuccess();
        if (f) {
            last = f->id;
            path += "\n  " + f->describe();
        }
        j.key("Tab");
    }
    return ::testing::AssertionFailure() << "Tab never reached " << what << "; it went to:" << path;
}

// The access key a shown control carries now ("Alt+K"); empty for none.
std::string accessKeyOf(Journey& j, const Pick& pick) {
    const auto s = j.snapshot();
    const Shown* w = s ? s->first(pick) : nullptr;
    return w ? w->accessKey : std::string();
}

// The control has an access key, within a while (a text set again gets its
// key back before it is drawn).
::testing::AssertionResult keyed(Journey& j, const Pick& pick, std::string& key) {
    const bool has = test::eventually(
        [&] {
            key = accessKeyOf(j, pick);
            return key.starts_with("Alt+");
        },
        10, std::chrono::milliseconds(150));
    if (has) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << pick.describe() << " has no access key";
}

// xdotool's name of an access key: "Alt+K" → "alt+k".
std::string xdoKey(const std::string& key) {
    std::string out = "alt+";
    for (char c : key.substr(4)) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The destination sheet: the folder check by its access key after its words
// were set again; then a service chosen from the picker with Alt+Down, Down
// and Return keeps the sheet open and the keys on the picker.
TEST(JourneyAccessKeys, TheDestinationSheetKeepsItsKeysAndAServiceChosenByKeysKeepsTheSheet) {
    Journey j("access-keys-destination");
    NEED_DISPLAY(j);
    accessKeysHome(j, false);
    j.launch({"--settings-tab=advanced"});  // where the destination is opened from
    ASSERT_TRUE(test::pastLaunchSheet(j));
    ASSERT_TRUE(j.menu("Edit", "Preferences…"));
    ASSERT_TRUE(j.click(Pick{"switch:Upload destination"}));
    ASSERT_TRUE(j.await(Pick{"uploadDestination"}, 30)) << j.output();
    ASSERT_TRUE(j.click(Pick{"uploadDestination/folder", "QLineEdit"}));
    j.key("ctrl+a");
    j.type(j.home().folder("Footage2").string());
    ASSERT_TRUE(j.await(Pick{"uploadDestination/test"}, 20));

    // Both buttons of the folder row have their keys, though the check's
    // words are set at every change of the sheet.
    std::string check, choose;
    EXPECT_TRUE(keyed(j, Pick{"uploadDestination/chooseFolder"}, choose));
    EXPECT_TRUE(keyed(j, Pick{"uploadDestination/test"}, check));
    EXPECT_NE(check, choose);
    j.picture("1-folder-typed");
    if (check.empty()) ASSERT_TRUE(j.click(Pick{"uploadDestination/test"}));  // the journey goes on
    else j.key(xdoKey(check));
    EXPECT_TRUE(test::eventually(
        [&] {
            const auto s = j.snapshot();
            const Shown* result = s ? s->first(Pick{"uploadDestination/result"}) : nullptr;
            return result && result->text.starts_with("Ready");
        },
        60))
        << check << " checks the folder";
    j.picture("2-checked-by-its-key");

    // Another service, by the keyboard alone in its picker.
    ASSERT_TRUE(j.click(Pick{"uploadDestination/tab-other"}));
    ASSERT_TRUE(j.await(Pick{"uploadDestination/service", "QComboBox"}, 30));
    ASSERT_TRUE(test::eventually(
        [&] {
            const auto s = j.snapshot();
            const Shown* picker = s ? s->first(Pick{"uploadDestination/service", "QComboBox"}) : nullptr;
            return picker && picker->enabled && !picker->text.empty();
        },
        60))
        << "rclone's services arrive";
    const std::string before = j.await(Pick{"uploadDestination/service", "QComboBox"})->text;
    ASSERT_TRUE(tabUntil(j, [](const Shown& w) { return w.name == "service"; }, "the service picker"));
    j.picture("3-picker-has-the-keys");
    j.key("alt+Down");
    ASSERT_TRUE(j.await(Pick{"", "QComboBoxListView"}, 20)) << "Alt+Down opens the picker's list";
    j.key("Down");
    j.picture("4-next-service");
    j.key("Return");
    EXPECT_TRUE(test::eventually(
        [&] {
            const auto s = j.snapshot();
            const Shown* picker = s ? s->first(Pick{"uploadDestination/service", "QComboBox"}) : nullptr;
            return picker && picker->text != before;
        },
        20))
        << "Return takes the service";
    EXPECT_TRUE(j.awaitMaybe(Pick{"uploadDestination"}, 3)) << "the sheet stays open";
    EXPECT_TRUE(keyboardOn(j, [](const Shown& w) { return w.name == "service"; }, "the service picker"));
    j.picture("5-service-chosen");
    EXPECT_TRUE(j.awaitMaybe(Pick{"uploadDestination"}, 2)) << "still open";
}

// Open Folder as Card: after a folder is chosen with the keyboard, Return
// offloads it (it does not open the chooser again), and "Offload", whose
// words are set again as the sheet changes, has its access key.
TEST(JourneyAccessKeys, ReturnAfterChoosingAFolderOffloadsIt) {
    Journey j("access-keys-folder-card");
    NEED_DISPLAY(j);
    accessKeysHome(j, false);
    const fs::path folder = test::makeJourneyCard(j, "HAND_KEYS", "1581F6Z9C24ABC0071");
    j.launch({});
    ASSERT_TRUE(test::pastLaunchSheet(j));
    j.key("ctrl+o");
    ASSERT_TRUE(j.await(Pick{"firstRunHost/folder"}, 30)) << j.output();
    ASSERT_TRUE(tabUntil(j, [](const Shown& w) { return w.text == "Choose Folder…"; }, "Choose Folder…"));
    j.key("space");
    ASSERT_TRUE(j.await(Pick{"", "QFileDialog"}, 30)) << "Space on Choose Folder… opens the folder dialog";
    ASSERT_TRUE(keyboardOn(j, [](const Shown& w) { return w.name == "fileNameEdit"; }, "the folder dialog's name"));
    j.key("ctrl+a");
    j.type(folder.string());
    j.key("Return");
    ASSERT_TRUE(j.awaitGone(Pick{"", "QFileDialog"}));
    ASSERT_TRUE(test::eventually(
        [&] {
            const auto s = j.snapshot();
            const Shown* go = s ? s->first(Pick{"firstRunHost/primary"}) : nullptr;
            return go && go->enabled;
        },
        60))
        << "Offload is offered";
    std::string offload;
    EXPECT_TRUE(keyed(j, Pick{"firstRunHost/primary"}, offload));
    EXPECT_TRUE(keyboardOn(j, [](const Shown& w) { return w.text != "Choose Folder…" && under(w, "firstRunHost"); },
                           "the sheet, past the chooser"));
    j.picture("1-folder-chosen");
    j.key("Return");
    EXPECT_FALSE(j.awaitMaybe(Pick{"", "QFileDialog"}, 3)) << "Return opened the chooser again";
    EXPECT_TRUE(j.awaitGone(Pick{"firstRunHost"}, 60)) << "Return offloads the folder\n" << j.output();
    EXPECT_TRUE(j.await(Pick{"mission"}, 120)) << "the folder card's run asks its mission";
    j.picture("2-offloading");
}

// A question over a sheet: Alt+S presses the question's "Skip in Ns", not
// the sheet's "Save" under it, and the countdown's words keep their key.
TEST(JourneyAccessKeys, TheTopmostLayersAccessKeyWins) {
    Journey j("access-keys-layers");
    NEED_DISPLAY(j);
    accessKeysHome(j, true);  // the local-copy sheet, with its Save, opens at launch
    const fs::path card = test::makeJourneyCard(j, "CARD_LAYER", "1581F6Z9C24ABC0072");
    j.launch({});
    ASSERT_TRUE(j.await(Pick{"localCopy/save"}, 60)) << j.output();
    ASSERT_TRUE(j.handOver(card));
    const auto skip = j.await(Pick{"mission/skip"}, 120);
    ASSERT_TRUE(skip) << j.output();
    ASSERT_TRUE(j.await(Pick{"localCopy/save"}, 5)) << "the sheet is under the question";
    // The countdown rewrites the button every second: the key stays.
    const std::string first = skip->text;
    ASSERT_TRUE(test::eventually(
        [&] {
            const auto s = j.snapshot();
            const Shown* b = s ? s->first(Pick{"mission/skip"}) : nullptr;
            return b && b->text != first;
        },
        10))
        << "the countdown moves on";
    std::string key;
    EXPECT_TRUE(keyed(j, Pick{"mission/skip"}, key));
    EXPECT_EQ(key, "Alt+S");
    j.picture("1-question-over-sheet");
    // No other control of the window answers to the same key.
    if (const auto s = j.snapshot()) {
        std::string others;
        for (const Shown& w : s->widgets)
            if (w.accessKey == "Alt+S" && w.window == "Ferrow" && w.enabled && !under(w, "mission"))
                others += "\n  " + w.describe();
        EXPECT_EQ(others, "") << "Alt+S also presses:";
    }
    j.key("alt+s");
    EXPECT_TRUE(j.awaitGone(Pick{"mission"}, 20)) << "Alt+S skips the question";
    EXPECT_TRUE(j.awaitMaybe(Pick{"localCopy/save"}, 5)) << "the sheet under it was not saved away";
    j.picture("2-skipped");
}

// Every sheet opens with the keys on one of its controls; the Card Health
// detail sheet's and the Fleet Registry's buttons have access keys.
TEST(JourneyAccessKeys, SheetsOpenWithTheKeysOnAControlAndToolWindowsHaveAccessKeys) {
    for (const std::string sheet : {"lanes", "delivery"}) {
        SCOPED_TRACE(sheet);
        Journey j("access-keys-" + sheet);
        NEED_DISPLAY(j);
        j.launch({"--demo", "--demo-dialog=" + sheet});
        ASSERT_TRUE(j.await(Pick{"firstRunHost"}, 60)) << j.output();
        EXPECT_TRUE(keyboardOn(
            j, [](const Shown& w) { return under(w, "firstRunHost") && w.cls == "QPushButton"; }, "a button of the sheet"));
        j.picture("1-opened");
    }

    Journey j("access-keys-tool-windows");
    NEED_DISPLAY(j);
    j.launch({"--demo", "--demo-cardhealth", "--demo-dialog=registry"});
    ASSERT_TRUE(j.await(Pick{"", "QPushButton", "Import…"}, 60)) << j.output();
    for (const char* button : {"Import…", "Export…"}) {
        std::string key;
        EXPECT_TRUE(keyed(j, Pick{"", "QPushButton", button}, key)) << button;
    }
    j.picture("1-registry");
    j.closeWindow("Fleet Registry");
    // A card of Card Health opened: its detail sheet.
    const auto plate = j.await(Pick{"", "ferrow::CardFaceplateView"}, 60);
    ASSERT_TRUE(plate) << j.output();
    ASSERT_TRUE(j.click(Pick{"", "ferrow::CardFaceplateView"}));
    ASSERT_TRUE(j.await(Pick{"", "QPushButton", "Done"}, 30));
    std::string done;
    EXPECT_TRUE(keyed(j, Pick{"", "QPushButton", "Done"}, done));
    j.picture("2-card-detail");
    if (!done.empty()) {
        j.key(xdoKey(done));
        EXPECT_TRUE(j.awaitGone(Pick{"", "QPushButton", "Done"}, 20)) << done << " closes the card's sheet";
    }
}

// On a laptop's screen of 1366×768: two lanes' steps are all seen, or a
// scroll bar shows that the list goes on below; the destination sheet keeps
// its width of 520 with six tabs.
TEST(JourneyLaptopLayout, TwoLanesShowTheirStepsOrThatTheyScrollAndSixTabsKeepTheSheetsWidth) {
    {
        Journey j("laptop-two-lanes", 1366, 768);
        NEED_DISPLAY(j);
        j.launch({"--demo", "--demo-lanes=2"});
        ASSERT_TRUE(j.await(Pick{"laneList/laneBlock"}, 60)) << j.output();
        std::string cut;
        bool scrollBar = false;
        ASSERT_TRUE(test::eventually(
            [&] {
                const auto s = j.snapshot();
                if (!s) return false;
                int blocks = 0;
                cut.clear();
                scrollBar = false;
                for (const Shown& w : s->widgets) {
                    if (w.name == "laneBlock" && under(w, "laneList")) ++blocks;
                    if (w.name == "step" && under(w, "laneList") && w.shown.h < w.rect.h)
                        cut += "\n  " + w.describe();
                    if (w.cls == "QScrollBar" && under(w, "laneList") && w.shown.h > 0) scrollBar = true;
                }
                return blocks == 2;
            },
            30))
            << "two lanes";
        j.picture("1-two-lanes");
        EXPECT_TRUE(cut.empty() || scrollBar) << "steps cut with nothing showing that the list scrolls:" << cut;
    }
    {
        Journey j("laptop-six-tabs", 1366, 768);
        NEED_DISPLAY(j);
        j.launch({"--demo", "--demo-dialog=destination", "--demo-choice=s3"});
        ASSERT_TRUE(j.await(Pick{"uploadDestination/tab-s3"}, 60)) << j.output();
        int tabs = 0;
        const bool width = test::eventually(
            [&] {
                const auto s = j.snapshot();
                const Shown* host = s ? s->first(Pick{"firstRunHost"}) : nullptr;
                tabs = 0;
                if (s)
                    for (const Shown& w : s->widgets)
                        if (w.name.starts_with("tab-") && under(w, "uploadDestination")) ++tabs;
                return host && host->rect.w == 520;
            },
            20);
        j.picture("2-six-tabs");
        EXPECT_EQ(tabs, 6);
        const auto host = j.await(Pick{"firstRunHost"}, 5);
        EXPECT_TRUE(width) << "the sheet is " << (host ? host->rect.w : 0) << " wide, not 520";
    }
}

#endif

}  // namespace
}  // namespace ferrow
