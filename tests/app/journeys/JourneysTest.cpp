// The application as a pilot uses it: the real program on a virtual display
// with a window manager, in a sandboxed home, clicked and typed at through
// the display. Every click first checks that what it clicks is shown in
// full, at least its size hint, and is what the application finds under the
// pointer; each journey leaves pictures beside the gallery's for review.

#include <gtest/gtest.h>

#include <filesystem>

#include "Desktop.hpp"
#include "foundation/JSONValue.hpp"
#include "support/MediaFixtures.hpp"
#include "support/Requirement.hpp"

namespace ferrow {
namespace {

namespace fs = std::filesystem;
using test::Journey;
using test::Pick;

#ifdef FERROW_APP_BINARY

// The preferences of a pilot who set up a folder destination before.
void configuredHome(Journey& j, const fs::path& destination, bool keepLocalCopies = false) {
    test::writePrefs(j, test::folderDestinationPrefs(destination, keepLocalCopies));
}

// (a) A first launch: the destination sheet shows in full, the pilot picks
// the folder tab, chooses a folder in the folder dialog and saves; the
// local-copy sheet follows and is answered.
TEST(JourneyFirstLaunch, TheDestinationSheetTakesAFolderAndTheLocalCopySheetIsAnswered) {
    Journey j("first-launch");
    NEED_DISPLAY(j);
    const fs::path destination = j.home().folder("Footage");
    j.launch({});
    ASSERT_TRUE(j.await(Pick{"uploadDestination"})) << j.output();
    j.picture("1-destination-sheet");
    EXPECT_TRUE(j.shownInFull(Pick{"uploadDestination"}));

    ASSERT_TRUE(j.click(Pick{"uploadDestination/tab-folder"})) << j.output();
    ASSERT_TRUE(j.click(Pick{"uploadDestination/chooseFolder"})) << j.output();
    // The folder dialog: the path typed into its name field, then Return.
    ASSERT_TRUE(j.click(Pick{"fileNameEdit"})) << j.output();
    j.key("ctrl+a");
    j.type(destination.string());
    j.picture("2-folder-dialog");
    j.key("Return");
    ASSERT_TRUE(j.awaitGone(Pick{"", "QFileDialog"}));
    const auto field = j.await(Pick{"uploadDestination/folder"});
    ASSERT_TRUE(field);
    EXPECT_EQ(fs::path(field->text), destination);
    j.picture("3-folder-chosen");
    // The folder is checked before it can be saved.
    ASSERT_TRUE(j.click(Pick{"uploadDestination/test"})) << j.output();
    EXPECT_TRUE(test::eventually(
        [&] {
            const auto s = j.snapshot();
            const test::Shown* save = s ? s->first(Pick{"uploadDestination/save"}) : nullptr;
            return save && save->enabled;
        },
        60))
        << "Check Folder enables Save";
    j.picture("3b-folder-checked");
    ASSERT_TRUE(j.click(Pick{"uploadDestination/save"})) << j.output();

    ASSERT_TRUE(j.await(Pick{"localCopy"})) << j.output();
    j.picture("4-local-copy-sheet");
    EXPECT_TRUE(j.shownInFull(Pick{"localCopy"}));
    ASSERT_TRUE(j.click(Pick{"localCopy/save"})) << j.output();
    EXPECT_TRUE(j.awaitGone(Pick{"localCopy"}));
    j.picture("5-answered");

    const JSONObject p = test::storedPrefs(j);
    EXPECT_EQ(p.getString("upload_method"), "local_folder") << p.dumps();
    EXPECT_EQ(p.getString("local_folder"), destination.string()) << p.dumps();
    EXPECT_EQ(p.getBool("local_repo_setup_done"), true) << p.dumps();

    // Quit from the File menu and start again in the same home: the
    // destination was answered and is not asked again; the local-copy sheet
    // is offered at every launch, showing the folder saved last time, and
    // "Not now" puts it away.
    ASSERT_TRUE(j.menu("File", "Quit Ferrow"));
    ASSERT_EQ(j.app().exitStatus(60), 0) << j.output();
    j.launch({});
    ASSERT_TRUE(j.await(Pick{"cardHealth"})) << j.output();
    ASSERT_TRUE(j.await(Pick{"localCopy"})) << j.output();
    EXPECT_FALSE(j.snapshot()->first(Pick{"uploadDestination"})) << "the destination was asked again";
    EXPECT_TRUE(j.shownInFull(Pick{"localCopy"}));
    ASSERT_TRUE(j.click(Pick{"localCopy/leave"})) << j.output();
    EXPECT_TRUE(j.awaitGone(Pick{"localCopy"}));
    EXPECT_FALSE(j.awaitMaybe(Pick{"firstRunHost"}, 5)) << "another sheet followed";
    j.picture("6-second-launch");
}

// (c) A card arrives while the destination sheet waits: its question shows
// above the sheet and is answered by clicking its button; the sheet is still
// there and still answers its own buttons.
TEST(JourneyFirstLaunch, AQuestionArrivingOverASheetIsAnsweredByItsButton) {
    Journey j("question-over-sheet");
    NEED_DISPLAY(j);
    const fs::path card = test::makeJourneyCard(j, "CARD_C", "1581F6Z9C24ABC0012");
    j.launch({"--inject-card=" + card.string()});
    ASSERT_TRUE(j.await(Pick{"uploadDestination"})) << j.output();
    ASSERT_TRUE(j.await(Pick{"mission/continue"})) << j.output();
    j.picture("1-question-over-sheet");
    EXPECT_TRUE(j.shownInFull(Pick{"mission"}));
    ASSERT_TRUE(j.click(Pick{"mission/continue"})) << j.output();
    EXPECT_TRUE(j.awaitGone(Pick{"mission"}, 20)) << "the click answers the question";
    j.picture("2-question-answered");
    ASSERT_TRUE(j.click(Pick{"uploadDestination/cancel"})) << j.output();
    EXPECT_TRUE(j.awaitGone(Pick{"uploadDestination"}, 20));
}

// (b) and (d) A card is offloaded: the mission question is answered with a
// purge, the new camera is answered, the verdict shows, the card's files are
// gone from it; and the window can still be reached 30 s later.
TEST(JourneyCard, ACardIsOffloadedAndWipedAndTheWindowStaysReachable) {
    Journey j("card");
    NEED_DISPLAY(j);
    const fs::path destination = j.home().folder("Footage");
    configuredHome(j, destination);
    const fs::path card = test::makeJourneyCard(j, "CARD_B", "1581F6Z9C24ABC0012");
    j.launch({"--inject-card=" + card.string()});

    ASSERT_TRUE(j.await(Pick{"mission/continue"})) << j.output();
    j.picture("1-mission-question");
    EXPECT_TRUE(j.shownInFull(Pick{"mission"}));
    const auto purge = j.await(Pick{"mission/purge"});
    ASSERT_TRUE(purge) << "the purge box is offered";
    if (!purge->checked.value_or(false)) {
        ASSERT_TRUE(j.click(Pick{"mission/purge"}));
    }
    ASSERT_TRUE(test::eventually(
        [&] {
            const auto s = j.snapshot();
            const test::Shown* box = s ? s->first(Pick{"mission/purge"}) : nullptr;
            return box && box->checked.value_or(false);
        },
        10));
    ASSERT_TRUE(j.click(Pick{"mission/continue"})) << j.output();
    EXPECT_TRUE(j.awaitGone(Pick{"mission"}, 20));

    ASSERT_TRUE(j.await(Pick{"newSerial/skip"}, 120)) << j.output();
    j.picture("2-new-camera-question");
    EXPECT_TRUE(j.shownInFull(Pick{"newSerial"}));
    ASSERT_TRUE(j.click(Pick{"newSerial/skip"})) << j.output();
    EXPECT_TRUE(j.awaitGone(Pick{"newSerial"}, 20));

    // The verdict, and the card's files removed from it one by one.
    const bool wiped = test::eventually(
        [&] {
            std::error_code ec;
            return !fs::exists(card / "DCIM/100MEDIA/DJI_0001.JPG", ec) &&
                   !fs::exists(card / "DCIM/100MEDIA/DJI_0002.MP4", ec);
        },
        180);
    EXPECT_TRUE(wiped) << j.output();
    const bool verdict = test::eventually(
        [&] {
            const auto s = j.snapshot();
            if (!s) return false;
            for (const test::Shown& w : s->widgets)
                if (w.text.starts_with("✓ CARD_B")) return true;
            return false;
        },
        60);
    EXPECT_TRUE(verdict) << "the window shows the card's verdict\n" << j.output();
    int landed = 0;
    std::error_code ec;
    std::string listing;
    // A sandboxed run uploads a folder destination's lanes into its own
    // stand-in bucket, never into the chosen folder.
    const fs::path bucket = j.home() / "Application Support/ferrow/fake-bucket";
    for (const auto& entry : fs::recursive_directory_iterator(bucket, ec)) {
        listing += entry.path().string() + "\n";
        std::string ext = entry.path().extension().string();
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (entry.is_regular_file() && (ext == ".jpg" || ext == ".mp4")) ++landed;
    }
    // (The catalog layout files them under names of its own.)
    EXPECT_EQ(landed, 2) << "both files are at the destination:\n" << listing;
    j.picture("3-verdict");

    // (d) The window stays reachable: for 30 s, a window on the screen or an
    // icon in the tray.
    const auto started = std::chrono::steady_clock::now();
    std::string lost;
    while (std::chrono::steady_clock::now() - started < std::chrono::seconds(30) && lost.empty()) {
        const auto s = j.snapshot();
        if (!s) lost = "the application did not answer";
        else if (!s->window("Ferrow") && !s->trayShown) lost = "no window and no tray icon";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(lost, "") << j.output();
    j.picture("4-after-30-seconds");
}

// (e) Every button of the main window and every menu item opens what it
// names.
TEST(JourneyCommands, EveryMainWindowButtonAndMenuItemOpensWhatItNames) {
    Journey j("commands");
    NEED_DISPLAY(j);
    const fs::path destination = j.home().folder("Footage");
    // Local copies kept: the Delivery button shows.
    configuredHome(j, destination, true);
    const fs::path storage = j.home().folder("Storage");
    JSONObject p = test::storedPrefs(j);
    p.set("storage_area", JSONValue(storage.string()));
    test::writePrefs(j, p);
    j.launch({});
    ASSERT_TRUE(j.await(Pick{"cardHealth"})) << j.output();
    // The start-up sheets, when they come, are answered first.
    if (j.awaitMaybe(Pick{"localCopy/leave"}, 20)) {
        ASSERT_TRUE(j.click(Pick{"localCopy/leave"}));
    }
    ASSERT_TRUE(j.awaitGone(Pick{"firstRunHost"}, 30));
    j.picture("1-main-window");

    const auto windowShown = [&](const std::string& title) {
        return test::eventually(
            [&] {
                const auto s = j.snapshot();
                return s && s->window(title);
            },
            30);
    };
    const auto textBecomes = [&](const Pick& pick, const std::string& text) {
        return test::eventually(
            [&] {
                const auto s = j.snapshot();
                const test::Shown* w = s ? s->first(pick) : nullptr;
                return w && w->text == text;
            },
            20);
    };
    const auto openedWith = [&](const std::string& part) {
        return test::eventually([&] { return j.opened().find(part) != std::string::npos; }, 20);
    };

    // The buttons.
    ASSERT_TRUE(j.click(Pick{"cardHealth"}));
    EXPECT_TRUE(windowShown("Card Health")) << "Card Health opens its window";
    j.picture("2-card-health");
    j.closeWindow("Card Health");

    ASSERT_TRUE(j.click(Pick{"snooze"}));
    EXPECT_TRUE(textBecomes(Pick{"snooze"}, "Cancel Snooze")) << "Snooze snoozes";
    ASSERT_TRUE(j.click(Pick{"snooze"}));
    EXPECT_TRUE(textBecomes(Pick{"snooze"}, "Snooze")) << "Cancel Snooze ends it";

    ASSERT_TRUE(j.click(Pick{"pin"}));
    EXPECT_TRUE(test::eventually([&] { return test::storedPrefs(j).getBool("window_pinned") == true; }, 20))
        << "the pin pins";
    ASSERT_TRUE(j.click(Pick{"pin"}));
    EXPECT_TRUE(test::eventually([&] { return test::storedPrefs(j).getBool("window_pinned") == false; }, 20))
        << "and unpins";

    ASSERT_TRUE(j.click(Pick{"logTray"}));
    EXPECT_TRUE(textBecomes(Pick{"logTray"}, "Hide Log ▾")) << "Show Log opens the log";
    j.picture("3-log-open");
    ASSERT_TRUE(j.click(Pick{"logTray"}));
    EXPECT_TRUE(textBecomes(Pick{"logTray"}, "Show Log ▴")) << "Hide Log closes it";

    ASSERT_TRUE(j.click(Pick{"showLocalFolder"}));
    EXPECT_TRUE(openedWith(storage.string())) << "Show in File Manager hands the local-copy folder to the desktop: "
                                              << j.opened();

    ASSERT_TRUE(j.click(Pick{"openDelivery"}));
    EXPECT_TRUE(j.await(Pick{"firstRunHost/summary"}, 30)) << "Delivery shows the Delivery sheet";
    j.picture("3b-delivery");
    EXPECT_TRUE(j.shownInFull(Pick{"firstRunHost"}));
    ASSERT_TRUE(j.click(Pick{"firstRunHost/", "", "Close"}));
    EXPECT_TRUE(j.awaitGone(Pick{"firstRunHost"}));

    // The cache drive's "Choose Folder…" opens a folder dialog.
    ASSERT_TRUE(j.choose(Pick{"stagingMenu"}, "Choose Folder…"));
    EXPECT_TRUE(j.await(Pick{"", "QFileDialog"}, 30)) << "Choose Folder… opens a folder dialog";
    j.picture("4-cache-drive-folder");
    j.key("Escape");
    EXPECT_TRUE(j.awaitGone(Pick{"", "QFileDialog"}));

    // The menus.
    ASSERT_TRUE(j.menu("Help", "About Ferrow"));
    EXPECT_TRUE(j.await(Pick{"firstRunHost/version"}, 30)) << "About Ferrow shows the About sheet";
    j.picture("5-about");
    EXPECT_TRUE(j.shownInFull(Pick{"firstRunHost"}));
    ASSERT_TRUE(j.click(Pick{"firstRunHost/", "", "OK"}));
    EXPECT_TRUE(j.awaitGone(Pick{"firstRunHost"}));

    ASSERT_TRUE(j.menu("Edit", "Preferences…"));
    EXPECT_TRUE(windowShown("Ferrow Settings")) << "Preferences… opens the Settings window";
    j.picture("6-settings");
    j.closeWindow("Ferrow Settings");

    ASSERT_TRUE(j.menu("File", "Snooze"));
    EXPECT_TRUE(textBecomes(Pick{"snooze"}, "Cancel Snooze")) << "the menu's Snooze snoozes";
    ASSERT_TRUE(j.click(Pick{"snooze"}));

    ASSERT_TRUE(j.menu("File", "Open Folder as Card…"));
    EXPECT_TRUE(j.await(Pick{"firstRunHost/folder"}, 30)) << "Open Folder as Card… shows its sheet";
    j.picture("7-folder-card");
    EXPECT_TRUE(j.shownInFull(Pick{"firstRunHost"}));

    // The Edit menu works on the text field that has the focus: the folder
    // card's name.
    ASSERT_TRUE(j.click(Pick{"firstRunHost/name"}));
    j.key("ctrl+a");
    j.type("PILOT_7");
    ASSERT_TRUE(textBecomes(Pick{"firstRunHost/name"}, "PILOT_7"));
    const auto edit = [&](const std::string& item, const std::string& after) {
        ASSERT_TRUE(j.menu("Edit", item)) << item;
        EXPECT_TRUE(textBecomes(Pick{"firstRunHost/name"}, after)) << "Edit ▸ " << item << " leaves \"" << after << "\"";
    };
    edit("Select All", "PILOT_7");
    edit("Copy", "PILOT_7");
    edit("Delete", "");
    edit("Paste", "PILOT_7");
    edit("Undo", "");
    edit("Redo", "PILOT_7");
    edit("Select All", "PILOT_7");
    edit("Cut", "");
    edit("Paste and Match Style", "PILOT_7");
    j.picture("7b-edit-menu");
    ASSERT_TRUE(j.click(Pick{"firstRunHost/", "", "Cancel"}));
    EXPECT_TRUE(j.awaitGone(Pick{"firstRunHost"}));

    for (const char* item : {"Ferrow Help", "Getting Started", "Dates and Clocks"}) {
        ASSERT_TRUE(j.menu("Help", item));
        EXPECT_TRUE(windowShown("Ferrow Help")) << item << " opens Help";
        j.picture(std::string("8-help-") + item);
        j.closeWindow("Ferrow Help");
    }
    ASSERT_TRUE(j.menu("Help", "Show Log"));
    EXPECT_TRUE(textBecomes(Pick{"logTray"}, "Hide Log ▾")) << "Help ▸ Show Log opens the log";
    ASSERT_TRUE(j.menu("Help", "Open Log Folder"));
    EXPECT_TRUE(openedWith((j.home() / "Logs").string())) << "Open Log Folder hands the log folder to the desktop: "
                                                             << j.opened();

    ASSERT_TRUE(j.menu("File", "Quit Ferrow"));
    EXPECT_EQ(j.app().exitStatus(60), 0) << j.output();
}

// Adjust Clock, shown while a device's clock is off (the demo's clock is
// 14 h off on an Avata 2), opens Help on that device's clock page.
TEST(JourneyCommands, AdjustClockOpensHelpOnTheDevicesClockPage) {
    Journey j("adjust-clock");
    NEED_DISPLAY(j);
    j.launch({"--demo", "--demo-clock=50400", "--demo-drone=av2"});
    ASSERT_TRUE(j.click(Pick{"adjustClock"})) << j.output();
    EXPECT_TRUE(test::eventually(
        [&] {
            const auto s = j.snapshot();
            const test::Shown* topics = s ? s->first(Pick{"helpTopics"}) : nullptr;
            return s && s->window("Ferrow Help") && topics && topics->text == "Clock — DJI Avata series (Avata 2)";
        },
        30))
        << "Adjust Clock opens Help on the Avata's clock page";
    j.picture("1-clock-help");
}

#endif

}  // namespace
}  // namespace ferrow
