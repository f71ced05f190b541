// Where the keyboard is, as a pilot working without the mouse meets it in a
// real window: what asks the pilot comes to the front and takes the keys
// even from another window of the application, a closed sheet gives them
// back to the question still waiting, Tab walks the open sheet alone with a
// ring round each control it reaches, and every window fits a laptop's
// screen. Each step leaves a picture beside the gallery's.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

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

// A pilot who set up a folder destination before and keeps local copies.
void configuredHome(Journey& j) {
    JSONObject prefs = test::folderDestinationPrefs(j.home().folder("Footage"), true);
    prefs.set("storage_area", JSONValue(j.home().folder("Storage").string()));
    test::writePrefs(j, prefs);
}

// The launch's own sheet (the local copy, offered at every launch) put away.
void pastStartUp(Journey& j) {
    ASSERT_TRUE(j.await(Pick{"cardHealth"})) << j.output();
    if (j.awaitMaybe(Pick{"localCopy/leave"}, 20)) {
        ASSERT_TRUE(j.click(Pick{"localCopy/leave"}));
    }
    ASSERT_TRUE(j.awaitGone(Pick{"firstRunHost"}, 30));
}

const Shown* focused(const Snapshot& s) { return s.byID(s.focus); }

bool below(const Shown& w, const std::string& ancestor) {
    return std::find(w.ancestors.begin(), w.ancestors.end(), ancestor) != w.ancestors.end();
}

// The window titled `title` is the one the window manager holds active, and
// the application's too.
::testing::AssertionResult holdsTheKeyboard(Journey& j, const std::string& title) {
    std::string seen;
    const bool held = test::eventually(
        [&] {
            const auto s = j.snapshot();
            const Shown* w = s ? s->window(title) : nullptr;
            const std::string active = j.activeWindowTitle();
            seen = "window manager: \"" + active + "\", application: " +
                   (w ? (w->active ? "active" : "not active") : "no such window");
            return w && w->active && active == title;
        },
        20, std::chrono::milliseconds(150));
    if (held) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << title << "\" does not hold the keyboard: " << seen;
}

// The ring round the focused control is shown, around it.
::testing::AssertionResult ringed(const Snapshot& s) {
    const Shown* control = focused(s);
    if (!control) return ::testing::AssertionFailure() << "nothing has the keyboard";
    for (const Shown& w : s.widgets) {
        if (w.name != "focusRing") continue;
        const bool around = w.rect.x < control->rect.x && w.rect.y < control->rect.y &&
                            w.rect.x + w.rect.w > control->rect.x + control->rect.w &&
                            w.rect.y + w.rect.h > control->rect.y + control->rect.h;
        // Where the control touches its container's edge the ring is drawn
        // over the control's edge instead: it still lies on the control.
        const bool onIt = w.rect.x <= control->rect.x && w.rect.y <= control->rect.y &&
                          w.rect.x + w.rect.w >= control->rect.x + control->rect.w &&
                          w.rect.y + w.rect.h >= control->rect.y + control->rect.h;
        if (around || onIt) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the ring " << w.rect.text() << " is not round " << control->describe();
    }
    return ::testing::AssertionFailure() << "no ring round " << control->describe();
}

// (1) A question arrives while the Settings window is open and in front:
// the main window comes to the front with it and takes the keyboard, and
// the pilot answers it with the keyboard alone.
TEST(JourneyKeyboard, AQuestionArrivingWhileSettingsIsOpenComesToTheFrontAndTakesTheKeys) {
    Journey j("question-over-settings");
    NEED_DISPLAY(j);
    configuredHome(j);
    const fs::path card = test::makeJourneyCard(j, "CARD_K", "1581F6Z9C24ABC0077");
    j.launch({});
    pastStartUp(j);

    ASSERT_TRUE(j.menu("Edit", "Preferences…"));
    ASSERT_TRUE(holdsTheKeyboard(j, "Ferrow Settings"));
    // Settings over the lower middle of the main window, where the
    // question's card shows.
    const auto before = j.snapshot();
    ASSERT_TRUE(before && before->window("Ferrow") && before->window("Ferrow Settings"));
    const test::Box main = before->window("Ferrow")->rect;
    const test::Box settings = before->window("Ferrow Settings")->rect;
    ASSERT_TRUE(j.moveWindow("Ferrow Settings", main.centreX() - settings.w / 2,
                             std::max(0, main.y + main.h - settings.h + 40)));
    ASSERT_TRUE(holdsTheKeyboard(j, "Ferrow Settings"));
    j.picture("1-settings-in-front");

    ASSERT_TRUE(j.handOver(card));
    const auto title = j.await(Pick{"mission/title"}, 60);
    ASSERT_TRUE(title) << j.output();
    EXPECT_TRUE(holdsTheKeyboard(j, "Ferrow")) << "the question brings the main window to the front with the keys";
    // The card is on top where Settings lay: the application finds it
    // under its buttons.
    const auto go = j.await(Pick{"mission/continue"});
    ASSERT_TRUE(go);
    EXPECT_TRUE(j.reachable(*go)) << "the question's card is under Settings";
    j.picture("2-question-in-front");

    // The keys, without a click: the title, then Return.
    const auto s = j.snapshot();
    ASSERT_TRUE(s);
    const Shown* focus = focused(*s);
    EXPECT_TRUE(focus && focus->id == title->id) << "the title field has the keyboard, not "
                                                 << (focus ? focus->describe() : std::string("nothing"));
    j.type("Ridge survey");
    EXPECT_TRUE(test::eventually(
        [&] {
            const auto now = j.snapshot();
            const Shown* field = now ? now->first(Pick{"mission/title"}) : nullptr;
            return field && field->text == "Ridge survey";
        },
        20))
        << "what the pilot typed went to the question";
    j.picture("3-typed");
    j.key("Return");
    EXPECT_TRUE(j.awaitGone(Pick{"mission"}, 20)) << "Return answers the question";
    j.picture("4-answered");
    EXPECT_TRUE(j.snapshot()->window("Ferrow Settings")) << "Settings stays open behind";
}

// Tab round and round on a sheet: the keyboard never leaves it, and each
// control it reaches shows its ring. Returns how many controls it reached.
std::size_t tabAround(Journey& j, const std::string& sheet, const std::string& name) {
    std::set<std::int64_t> reached;
    for (int step = 0; step < 12; ++step) {
        std::optional<Snapshot> s;
        const bool inSheet = test::eventually(
            [&] {
                s = j.snapshot();
                const Shown* f = s ? focused(*s) : nullptr;
                return f && below(*f, sheet);
            },
            10);
        if (!s) return ADD_FAILURE() << "the application did not answer", reached.size();
        const Shown* f = focused(*s);
        if (!inSheet) {
            ADD_FAILURE() << "after " << step << " Tab(s) the keyboard is on " << (f ? f->describe() : std::string("nothing"));
            return reached.size();
        }
        EXPECT_TRUE(ringed(*s)) << "after " << step << " Tab(s)";
        reached.insert(f->id);
        if (step == 1) j.picture(name + "-tab");
        j.key(step % 4 == 3 ? "shift+Tab" : "Tab");
    }
    return reached.size();
}

// Presses, with Tab and then Space, the sheet's button titled `title`.
::testing::AssertionResult pressByKeyboard(Journey& j, const std::string& title, const std::string& name) {
    for (int step = 0; step < 12; ++step) {
        const auto s = j.snapshot();
        const Shown* f = s ? focused(*s) : nullptr;
        if (f && f->text == title) {
            j.picture(name + "-ringed");
            j.key("space");
            return ::testing::AssertionSuccess();
        }
        j.key("Tab");
    }
    return ::testing::AssertionFailure() << "Tab never reached \"" << title << "\"";
}

// (3) The launch's local-copy sheet takes the keys as it opens; Tab walks
// its controls alone, with a ring round each, and Space on "Cancel" (its
// leave button's title once the first run is over) puts it away. (1) Then a sheet Settings opens in the main window (Delivery)
// comes to the front with the keys, from a control of the main window that
// had them before, and the keyboard closes it too.
TEST(JourneyKeyboard, ASheetTakesTheKeysTabStaysInItAndOneOpenedFromSettingsComesToTheFront) {
    Journey j("sheet-keys");
    NEED_DISPLAY(j);
    configuredHome(j);
    j.launch({});
    ASSERT_TRUE(j.await(Pick{"localCopy/leave"}, 60)) << j.output();
    EXPECT_GE(tabAround(j, "localCopy", "1-local-copy"), 3u) << "Tab moves between the sheet's controls";
    ASSERT_TRUE(pressByKeyboard(j, "Cancel", "2-cancel"));
    ASSERT_TRUE(j.awaitGone(Pick{"firstRunHost"}, 30)) << "Space on its leave button puts the sheet away";

    // A control of the main window has the keyboard before the next sheet.
    ASSERT_TRUE(j.click(Pick{"snooze"}));
    ASSERT_TRUE(j.click(Pick{"snooze"}));
    ASSERT_TRUE(j.menu("Edit", "Preferences…"));
    ASSERT_TRUE(holdsTheKeyboard(j, "Ferrow Settings"));
    ASSERT_TRUE(j.click(Pick{"delivery", "QPushButton"}));
    ASSERT_TRUE(j.await(Pick{"firstRunHost/summary"}, 30)) << j.output();
    EXPECT_TRUE(holdsTheKeyboard(j, "Ferrow")) << "the sheet brings the main window to the front with the keys";
    j.picture("3-delivery-in-front");
    EXPECT_GE(tabAround(j, "firstRunHost", "4-delivery"), 1u);
    ASSERT_TRUE(pressByKeyboard(j, "Close", "5-close"));
    EXPECT_TRUE(j.awaitGone(Pick{"firstRunHost"}, 20)) << "Space on Close closes the sheet";
    j.picture("6-closed");
}

// (2) A card's question waits while the launch's local-copy sheet is open;
// the pilot clicks "Not now" and types: the text goes to the question.
TEST(JourneyKeyboard, TypingAfterASheetClosesReachesTheWaitingQuestion) {
    Journey j("typing-after-sheet");
    NEED_DISPLAY(j);
    configuredHome(j);
    const fs::path card = test::makeJourneyCard(j, "CARD_T", "1581F6Z9C24ABC0077");
    j.launch({"--inject-card=" + card.string()});
    ASSERT_TRUE(j.await(Pick{"localCopy/leave"}, 60)) << j.output();
    ASSERT_TRUE(j.await(Pick{"mission/title"}, 60)) << j.output();
    j.picture("1-sheet-and-question");
    ASSERT_TRUE(j.click(Pick{"localCopy/leave"}));
    ASSERT_TRUE(j.awaitGone(Pick{"localCopy"}, 20));
    j.type("Evening");
    EXPECT_TRUE(test::eventually(
        [&] {
            const auto s = j.snapshot();
            const Shown* field = s ? s->first(Pick{"mission/title"}) : nullptr;
            return field && field->text == "Evening";
        },
        20))
        << "the keys went to the waiting question";
    j.picture("2-typed");
    j.key("Return");
    EXPECT_TRUE(j.awaitGone(Pick{"mission"}, 20)) << "Return answers it";
}

// Tabs on the sheet `sheet` until the control `wanted` has the keyboard,
// checking at each stop that the keyboard stays on the sheet and that a
// ring shows round the control it reached; a picture of the control found.
::testing::AssertionResult tabTo(Journey& j, const std::string& sheet, const std::function<bool(const Shown&)>& wanted,
                                 const std::string& picture) {
    std::int64_t last = 0;
    std::string path;
    for (int step = 0; step < 16; ++step) {
        std::optional<Snapshot> s;
        // Each Tab moves the keyboard on: the reading after it waits for that.
        test::eventually(
            [&] {
                s = j.snapshot();
                const Shown* f = s ? focused(*s) : nullptr;
                return f && f->id != last && below(*f, sheet);
            },
            10);
        const Shown* f = s ? focused(*s) : nullptr;
        if (!f || !below(*f, sheet))
            return ::testing::AssertionFailure() << "after " << step << " Tab(s) the keyboard is on "
                                                 << (f ? f->describe() : std::string("nothing")) << ", not on " << sheet;
        if (auto ring = ringed(*s); !ring) return ring << " (after " << step << " Tab(s))";
        if (wanted(*f)) {
            j.picture(picture);
            return ::testing::AssertionSuccess();
        }
        last = f->id;
        path += "\n  " + f->describe();
        j.key("Tab");
    }
    return ::testing::AssertionFailure() << "Tab never reached the control on " << sheet << "; it went to:" << path;
}

std::function<bool(const Shown&)> titled(const std::string& text) {
    return [text](const Shown& w) { return w.text == text; };
}
std::function<bool(const Shown&)> named(const std::string& name) {
    return [name](const Shown& w) { return w.name == name; };
}

// A whole folder card with the keyboard alone: the launch's sheet put away,
// File ▸ Open Folder as Card… by its access keys, the folder typed into the
// folder dialog, a card name typed, Offload, the mission question and the
// new camera's question answered, without one click. The mission answer
// does not ask for a purge; a folder card is cleared all the same once its
// upload is proven: its footage leaves the folder, what the pilot kept
// beside DCIM stays.
TEST(JourneyKeyboard, AWholeFolderCardIsDoneWithTheKeyboardAlone) {
    Journey j("folder-card-keys");
    NEED_DISPLAY(j);
    configuredHome(j);
    const fs::path folder = test::makeJourneyCard(j, "HAND_COPY", "1581F6Z9C24ABC0031");
    j.home().file("cards/HAND_COPY/flight notes.txt", "wind 12 kn from the west\n");
    j.launch({});

    // The launch's local-copy sheet put away with Tab and Space.
    ASSERT_TRUE(j.await(Pick{"localCopy/leave"}, 60)) << j.output();
    ASSERT_TRUE(tabTo(j, "localCopy", named("leave"), "1-leave"));
    j.key("space");
    ASSERT_TRUE(j.awaitGone(Pick{"firstRunHost"}, 30)) << "Space on its leave button puts the sheet away";
    ASSERT_TRUE(holdsTheKeyboard(j, "Ferrow"));
    j.picture("2-main-window");

    // File ▸ Open Folder as Card… through the menu's access keys: Alt+F
    // opens File, O takes its item.
    j.key("alt+f");
    EXPECT_TRUE(test::eventually(
        [&] {
            const auto s = j.snapshot();
            if (!s) return false;
            for (const Shown& w : s->widgets)
                if (w.cls == "QMenu" && w.shown.w > 0 && !w.items.empty() && w.items.front().text == "Open Folder as Card…")
                    return true;
            return false;
        },
        20))
        << "Alt+F opens the File menu";
    j.picture("3-file-menu");
    j.key("o");
    ASSERT_TRUE(j.await(Pick{"firstRunHost/folder"}, 30)) << "O in the File menu opens the folder-card sheet\n"
                                                          << j.output();
    j.picture("3b-folder-card-sheet");
    ASSERT_TRUE(tabTo(j, "firstRunHost", titled("Choose Folder…"), "4-choose-folder"));
    j.key("space");

    // The folder dialog: its name field has the keys; the path, then Return.
    ASSERT_TRUE(j.await(Pick{"", "QFileDialog"}, 30)) << "Space on Choose Folder… opens the folder dialog";
    EXPECT_TRUE(test::eventually(
        [&] {
            const auto s = j.snapshot();
            const Shown* f = s ? focused(*s) : nullptr;
            return f && f->name == "fileNameEdit";
        },
        20))
        << "the folder dialog's name field has the keyboard";
    j.key("ctrl+a");
    j.type(folder.string());
    j.picture("5-folder-typed");
    j.key("Return");
    ASSERT_TRUE(j.awaitGone(Pick{"", "QFileDialog"}));
    EXPECT_TRUE(test::eventually(
        [&] {
            const auto s = j.snapshot();
            const Shown* label = s ? s->first(Pick{"firstRunHost/folder"}) : nullptr;
            return label && fs::path(label->text) == folder;
        },
        20))
        << "the sheet shows the chosen folder";
    // The keyboard is back on the sheet.
    EXPECT_TRUE(test::eventually(
        [&] {
            const auto s = j.snapshot();
            const Shown* f = s ? focused(*s) : nullptr;
            return f && below(*f, "firstRunHost");
        },
        20))
        << "the keyboard comes back to the sheet after the folder dialog";
    // Nothing is copied before the pilot confirms: the steps say the run
    // waits for the pilot, and that it copies from a folder.
    EXPECT_TRUE(test::eventually(
        [&] {
            const auto s = j.snapshot();
            return s && s->first(Pick{"", "", "Step 1 of 3 · Copying from folder"}) &&
                   s->first(Pick{"", "", "Waiting for you — nothing is copied until you confirm the folder"});
        },
        20))
        << "the steps under the folder-card sheet wait for the pilot";
    j.picture("6-folder-chosen");

    // The card's name, typed over the suggestion.
    ASSERT_TRUE(tabTo(j, "firstRunHost", named("name"), "7-name"));
    j.key("ctrl+a");
    j.type("HANDCOPY");
    ASSERT_TRUE(test::eventually(
        [&] {
            const auto s = j.snapshot();
            const Shown* field = s ? s->first(Pick{"firstRunHost/name"}) : nullptr;
            const Shown* go = s ? s->first(Pick{"firstRunHost/primary"}) : nullptr;
            return field && field->text == "HANDCOPY" && go && go->enabled;
        },
        60))
        << "the name is typed and Offload is offered";
    ASSERT_TRUE(tabTo(j, "firstRunHost", named("primary"), "8-offload"));
    j.key("space");
    ASSERT_TRUE(j.awaitGone(Pick{"firstRunHost"}, 60)) << "Space on Offload starts the folder card\n" << j.output();

    // The mission question takes the keys: a title, no purge, Return.
    const auto title = j.await(Pick{"mission/title"}, 120);
    ASSERT_TRUE(title) << j.output();
    ASSERT_TRUE(holdsTheKeyboard(j, "Ferrow"));
    EXPECT_TRUE(test::eventually(
        [&] {
            const auto s = j.snapshot();
            const Shown* f = s ? focused(*s) : nullptr;
            return f && f->id == title->id;
        },
        20))
        << "the mission's title has the keyboard";
    j.type("Hand copy");
    ASSERT_TRUE(test::eventually(
        [&] {
            const auto s = j.snapshot();
            const Shown* field = s ? s->first(Pick{"mission/title"}) : nullptr;
            return field && field->text == "Hand copy";
        },
        20));
    if (const auto purge = j.awaitMaybe(Pick{"mission/purge"}, 2); purge && purge->checked.value_or(false)) {
        ASSERT_TRUE(tabTo(j, "mission", named("purge"), "9-purge"));
        j.key("space");
        ASSERT_TRUE(test::eventually(
            [&] {
                const auto s = j.snapshot();
                const Shown* box = s ? s->first(Pick{"mission/purge"}) : nullptr;
                return box && !box->checked.value_or(true);
            },
            20))
            << "Space clears the purge box";
    }
    j.picture("10-mission-answered");
    j.key("Return");
    ASSERT_TRUE(j.awaitGone(Pick{"mission"}, 20)) << "Return answers the mission question";

    // The new camera: Skip with Tab and Space.
    ASSERT_TRUE(j.await(Pick{"newSerial/skip"}, 120)) << j.output();
    ASSERT_TRUE(holdsTheKeyboard(j, "Ferrow"));
    ASSERT_TRUE(tabTo(j, "newSerial", named("skip"), "11-new-camera-skip"));
    j.key("space");
    ASSERT_TRUE(j.awaitGone(Pick{"newSerial"}, 20)) << "Space on Skip answers the new camera";

    // The end state: the verdict, the footage gone from the folder and
    // landed at the destination, the pilot's note kept in the folder.
    const bool verdict = test::eventually(
        [&] {
            const auto s = j.snapshot();
            if (!s) return false;
            for (const Shown& w : s->widgets)
                if (w.text.starts_with("✓ HANDCOPY — uploaded and verified, folder cleared")) return true;
            return false;
        },
        180);
    j.picture("12-verdict");
    EXPECT_TRUE(verdict) << "the window shows the folder card's verdict\n" << j.output();
    std::error_code ec;
    EXPECT_FALSE(fs::exists(folder / "DCIM", ec)) << "the footage left the folder";
    EXPECT_TRUE(fs::exists(folder / "flight notes.txt", ec)) << "what the pilot kept beside DCIM stays";
    int landed = 0;
    std::string listing;
    // A sandboxed run uploads a folder destination's lanes into its own
    // stand-in bucket, never into the chosen folder.
    for (const auto& entry : fs::recursive_directory_iterator(j.home() / "Application Support/ferrow/fake-bucket", ec)) {
        listing += entry.path().string() + "\n";
        std::string ext = entry.path().extension().string();
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (entry.is_regular_file() && (ext == ".jpg" || ext == ".mp4")) ++landed;
    }
    EXPECT_EQ(landed, 2) << "both files are at the destination:\n" << listing;
    // The log tells the same: DCIM deleted once the upload was proven, the
    // folder kept for the note.
    std::string logs;
    for (const auto& entry : fs::recursive_directory_iterator(j.home() / "Logs", ec))
        if (entry.is_regular_file()) logs += test::readFile(entry.path()) + "\n";
    EXPECT_NE(logs.find("✓ Deleted DCIM/ from HANDCOPY"), std::string::npos) << logs;
    EXPECT_NE(logs.find("The folder HAND_COPY/ was kept because it still holds items that were not part of the "
                        "offload: flight notes.txt."),
              std::string::npos)
        << logs;
}

// (10) On a laptop's screen of 1366×768 every window opens inside the
// screen, frame and all; the main window with its log open scrolls only
// up and down.
TEST(JourneyKeyboard, EveryWindowFitsALaptopScreen) {
    Journey j("laptop-screen", 1366, 768);
    NEED_DISPLAY(j);
    configuredHome(j);
    j.launch({});
    pastStartUp(j);

    const auto inside = [&](const std::string& title) -> ::testing::AssertionResult {
        std::string seen;
        const bool ok = test::eventually(
            [&] {
                const auto s = j.snapshot();
                const Shown* w = s ? s->window(title) : nullptr;
                if (!w) return seen = "not shown", false;
                const test::Box& a = s->screen;
                seen = "frame " + w->rect.text() + ", screen " + a.text();
                if (w->rect.x >= a.x && w->rect.y >= a.y && w->rect.x + w->rect.w <= a.x + a.w &&
                    w->rect.y + w->rect.h <= a.y + a.h)
                    return true;
                return false;
            },
            20, std::chrono::milliseconds(200));
        if (ok) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "\"" << title << "\" is not inside the screen: " << seen;
    };
    EXPECT_TRUE(inside("Ferrow"));
    j.picture("1-main-window");

    ASSERT_TRUE(j.click(Pick{"logTray"}));
    EXPECT_TRUE(test::eventually(
        [&] {
            const auto s = j.snapshot();
            const Shown* w = s ? s->first(Pick{"logTray"}) : nullptr;
            return w && w->text == "Hide Log ▾";
        },
        20));
    EXPECT_TRUE(inside("Ferrow"));
    // No sideways scroll bar on the main window.
    std::string sideways;
    EXPECT_FALSE(test::eventually(
        [&] {
            const auto s = j.snapshot();
            if (!s) return false;
            for (const Shown& w : s->widgets)
                if (w.window == "Ferrow" && w.cls == "QScrollBar" && w.rect.w > w.rect.h && w.shown.w > 0)
                    return sideways = w.describe(), true;
            return false;
        },
        3))
        << "a sideways scroll bar: " << sideways;
    j.picture("2-log-open");

    ASSERT_TRUE(j.click(Pick{"cardHealth"}));
    EXPECT_TRUE(inside("Card Health"));
    j.picture("3-card-health");
    j.closeWindow("Card Health");

    ASSERT_TRUE(j.menu("Edit", "Preferences…"));
    EXPECT_TRUE(inside("Ferrow Settings"));
    j.picture("4-settings");
    j.closeWindow("Ferrow Settings");

    ASSERT_TRUE(j.menu("Help", "Ferrow Help"));
    EXPECT_TRUE(inside("Ferrow Help"));
    j.picture("5-help");
    j.closeWindow("Ferrow Help");
}

// Card Health full of cards on a laptop screen: the window inside the
// screen, and every tile's brand, capacity, read speed and note drawn
// whole (the picture's check reads the tiles as the program draws them).
TEST(JourneyKeyboard, CardHealthFullOfCardsFitsALaptopScreenWithItsKeyFactsWhole) {
    Journey j("laptop-card-health", 1366, 768);
    NEED_DISPLAY(j);
    configuredHome(j);
    j.launch({"--demo", "--demo-cardhealth"});  // opens Card Health with its sample cards
    std::string seen;
    EXPECT_TRUE(test::eventually(
        [&] {
            const auto s = j.snapshot();
            const Shown* w = s ? s->window("Card Health") : nullptr;
            if (!w) return seen = "not shown", false;
            int tiles = 0;
            for (const Shown& t : s->widgets)
                if (t.window == "Card Health" && t.cls == "ferrow::CardFaceplateView" && t.shown.w > 0) ++tiles;
            const test::Box& a = s->screen;
            seen = std::to_string(tiles) + " tiles shown, frame " + w->rect.text() + ", screen " + a.text();
            return tiles > 0 && w->rect.x >= a.x && w->rect.y >= a.y && w->rect.x + w->rect.w <= a.x + a.w &&
                   w->rect.y + w->rect.h <= a.y + a.h;
        },
        30, std::chrono::milliseconds(200)))
        << seen;
    j.picture("1-card-health");
}

#endif

}  // namespace
}  // namespace ferrow
