#pragma once
// A virtual X display with a window manager, and the real application on it
// driven from outside: clicks and keys from xdotool on the display, what the
// windows show read through the application's inspection channel
// (FERROW_JOURNEY_SOCKET), pictures of the screen saved for review.

#include "support/Requirement.hpp"
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/owner/AppProcess.hpp"
#include "foundation/JSONValue.hpp"
#include "support/TempFolder.hpp"

namespace ferrow::test {

// A rectangle in screen pixels.
struct Box {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Box&) const = default;
    int centreX() const { return x + w / 2; }
    int centreY() const { return y + h / 2; }
    std::string text() const;
};

// One widget as the application reported it.
struct Shown {
    std::int64_t id = 0;
    std::string name, cls, text, window;
    std::vector<std::string> ancestors;  // objectNames, nearest first
    Box rect, shown;                     // global; shown = what ancestors and the screen leave
    int hintW = 0, hintH = 0, minW = 0, minH = 0, maxW = 0, maxH = 0;
    int minHintW = 0, minHintH = 0;
    int heightForWidth = -1;  // a wrapping text's height at its width; -1: none
    bool scrolls = false;     // a scrolling view: its minimum hint is what it needs
    // Smaller than it asks to be: its size hint, or for a text that wraps,
    // its minimum width and the height its width needs, for a scrolling
    // view its minimum size hint. A width or height the code fixed
    // (minimum = maximum) is taken as meant.
    bool squeezed() const;
    bool enabled = true;
    bool active = false;  // a window: the one with the keyboard
    std::optional<bool> checked;
    std::string accessKey;  // a button's: "Alt+S"; empty: none
    struct Item {
        std::string text;
        bool enabled = true;
        Box rect;
    };
    std::vector<Item> items;  // a menu bar's, a menu's or a list's items
    std::string describe() const;
};

// What a journey looks for: a path of objectNames ("uploadDestination/save":
// a widget named "save" with an ancestor named "uploadDestination"; ending
// in "/", any widget below the named ones), and/or
// a class, and/or a text.
struct Pick {
    Pick(std::string path_, std::string cls_ = {}, std::string text_ = {})
        : path(std::move(path_)), cls(std::move(cls_)), text(std::move(text_)) {}
    std::string path;
    std::string cls;
    std::string text;
    std::string describe() const;
};

struct Snapshot {
    std::vector<Shown> widgets;
    std::vector<Shown> windows;  // visible top-level windows (rect = frame)
    std::int64_t focus = 0;
    bool trayShown = false;
    Box screen;  // the screen's available area
    std::vector<const Shown*> all(const Pick& pick) const;
    const Shown* first(const Pick& pick) const;
    const Shown* window(const std::string& title) const;
    const Shown* byID(std::int64_t id) const;
};

// Xvfb on a free display number (it tells which through -displayfd, so
// parallel tests never race for one) with openbox managing its windows.
class Display {
public:
    // A screen of 1600×1000 unless told.
    explicit Display(int width = 1600, int height = 1000);
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    bool ready() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }  // ":N"

private:
    pid_t server_ = -1, manager_ = -1;
    std::string name_;
    std::string error_;
};

class Journey {
public:
    // `name` names the journey's pictures; the screen is 1600×1000 unless told.
    explicit Journey(std::string name, int screenWidth = 1600, int screenHeight = 1000);
    ~Journey();

    TempFolder& home() { return home_; }
    Display& display() { return display_; }

    // Starts the real program in the sandboxed home on the display.
    void launch(const std::vector<std::string>& arguments);
    // The same as the unprivileged user nobody, for whom permission bits
    // deny what they say (the tests run as root): the home becomes
    // nobody's. False when the user cannot be changed here.
    ::testing::AssertionResult launchAsNobody(const std::vector<std::string>& arguments);
    AppProcess& app() { return *app_; }

    // What the windows show now; nothing when the application does not answer.
    std::optional<Snapshot> snapshot();
    // The widget, once it is shown and its place is the same in two readings
    // in a row; fails the test (with what was shown) after `seconds`.
    std::optional<Shown> await(const Pick& pick, double seconds = 60);
    // The same without failing: for what may or may not come.
    std::optional<Shown> awaitMaybe(const Pick& pick, double seconds);
    // Waits until the pick is shown no more.
    ::testing::AssertionResult awaitGone(const Pick& pick, double seconds = 30);
    // Whether the widget can be clicked as a pilot would: enabled, shown in
    // full (no ancestor and no screen edge cuts it), at least its size hint
    // (a size the code fixed is taken as meant), and the widget the
    // application finds under its centre is it or one of its children.
    ::testing::AssertionResult clickable(const Shown& widget);
    // The two halves of clickable: enabled, with its centre shown and
    // under the pointer; and shown whole at its size.
    ::testing::AssertionResult reachable(const Shown& widget);
    ::testing::AssertionResult whole(const Shown& widget);
    // Waits for the pick, checks it is clickable (giving a layout a few
    // seconds to settle), and clicks its centre on the display. A control
    // cut or squeezed but reachable fails the test and is still clicked,
    // so the journey shows what else is wrong; an unreachable one is not.
    ::testing::AssertionResult click(const Pick& pick, double seconds = 60);
    // Opens the menu bar's menu `menu` and clicks its item `item`, checking
    // both are shown in full and under the pointer.
    ::testing::AssertionResult menu(const std::string& menu, const std::string& item);
    // Opens the combo box and clicks its item, checking the item as a click.
    ::testing::AssertionResult choose(const Pick& combo, const std::string& item);
    // Every visible widget below the pick's widget is shown in full (within
    // a few seconds of settling).
    ::testing::AssertionResult shownInFull(const Pick& pick);
    void type(const std::string& text);
    void key(const std::string& keys);
    // Closes a tool window by its title (through the application, not a click).
    void closeWindow(const std::string& title);
    // Moves the window titled `title` (its frame's corner) through the window manager.
    ::testing::AssertionResult moveWindow(const std::string& title, int x, int y);
    // The title of the window the window manager holds active (_NET_ACTIVE_WINDOW).
    std::string activeWindowTitle();
    // Hands a folder to the application as the desktop's "Open With" does.
    ::testing::AssertionResult handOver(const std::filesystem::path& folder);
    // Saves a picture of the whole screen as <gallery>/journeys/<journey>-<step>.png,
    // and checks that the windows in it draw their texts whole (legible()).
    void picture(const std::string& step);
    // Every one-line label of the visible windows shows its text whole (an
    // underscore, a descender), every card faceplate its brand, capacity,
    // read speed and note, as the application itself finds them now.
    ::testing::AssertionResult legible();

    // The files the desktop was asked to open (a stand-in xdg-open records them).
    std::string opened() const;
    std::string output() const { return app_ ? app_->output() : std::string(); }

private:
    void launch(const std::vector<std::string>& arguments, const std::string& program,
                const std::function<void()>& beforeStart);
    std::optional<JSONValue> ask(const std::string& request);
    ::testing::AssertionResult fullyShown(const Pick& pick);
    std::optional<Shown> settled(const Pick& pick, double seconds, std::string& seen);
    ::testing::AssertionResult clickItem(const std::optional<Shown>& owner, const std::string& text);
    std::optional<Shown> awaitItem(const std::string& cls, const std::string& text, double seconds = 20);
    ::testing::AssertionResult xdotool(const std::vector<std::string>& arguments);

    std::string name_;
    TempFolder home_;
    Display display_;
    std::unique_ptr<AppProcess> app_;
    std::filesystem::path socket_;
    std::optional<uid_t> appUser_;  // the program runs as this user (and group)
};

// The folder the journeys' pictures go to, beside the gallery's.
std::filesystem::path journeyPictures();

// A card of one Avata 2 with the given serial, in the journey's home: a
// tagged still and a clip.
std::filesystem::path makeJourneyCard(Journey& journey, const std::string& name, const std::string& serial);

// The card handed over and offloaded once, its files left on it (the purge
// box cleared; the new camera skipped), up to its verdict: every later
// arrival of it finds everything uploaded and asks whether to delete it.
::testing::AssertionResult offloadLeavingTheCard(Journey& journey, const std::filesystem::path& card);

// The main window up and the launch's local-copy sheet, when offered, put
// away with its leave button.
::testing::AssertionResult pastLaunchSheet(Journey& journey);

// The preferences of a pilot who set up a folder destination before and
// confirmed the lanes, keeping local copies or not; a journey adds its own.
JSONObject folderDestinationPrefs(const std::filesystem::path& destination, bool localCopies);

// Writes `prefs` as the journey's preferences file, and reads it back.
void writePrefs(Journey& journey, const JSONObject& prefs);
JSONObject storedPrefs(Journey& journey);

}  // namespace ferrow::test

// A journey needs its virtual display: without one it is skipped, and
// fails under CI.
#define NEED_DISPLAY(j)                                                       \
    if (!(j).display().ready()) {                                             \
        SKIP_OUTSIDE_CI() << "no virtual display: " << (j).display().error(); \
    }
