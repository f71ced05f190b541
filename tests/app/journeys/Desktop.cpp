/*
 * Runs the real program on a virtual X display of its own and works it as a user would, with
 * pointer and keys sent through xdotool. What the program shows is learned by asking it over a
 * Unix socket: each question opens a new connection, and the JSON answer becomes a Snapshot of
 * widgets and windows that a Pick searches. Waiting is done by repeated snapshots until a widget
 * stands still, and clicks are sent only to places the program confirms belong to the wanted
 * widget. The display must be up before a launch, and a launch must come before any question. The
 * free functions at the end build cards and preferences and lead the program through its opening
 * and offload questions.
 */
#include "Desktop.hpp"

#include "support/MediaFixtures.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "foundation/ProcessRunner.hpp"
#include "support/ChildProcess.hpp"
#include "support/Eventually.hpp"

namespace ferrow::test {

namespace fs = std::filesystem;

namespace {

// Absolute paths, so the PATH of whoever runs the tests has no say in which tools are used.
const char* const kXvfb = "/usr/bin/Xvfb";
const char* const kOpenbox = "/usr/bin/openbox";
const char* const kXdotool = "/usr/bin/xdotool";
const char* const kXprop = "/usr/bin/xprop";
// How long a layout may take to settle before what it shows counts.
constexpr int kSettleSeconds = 10;

// The caller's environment with its display replaced. WAYLAND_DISPLAY goes too, so that nothing
// started with this map can find the caller's own Wayland session.
std::map<std::string, std::string> withDisplay(const std::string& display) {
    std::map<std::string, std::string> env = ProcessRunner::currentEnvironment();
    env["DISPLAY"] = display;
    env.erase("WAYLAND_DISPLAY");
    return env;
}

// A missing element or one that is not an integer reads as 0, so short arrays are allowed.
int intAt(const JSONArray& a, std::size_t i) {
    return i < a.size() ? static_cast<int>(a[i].intValue().value_or(0)) : 0;
}

// Reads [x, y, w, h]. Anything but an array gives a default Box, and a two-number array fills x
// and y and leaves w and h at 0.
Box boxOf(const JSONValue* v) {
    if (!v || !v->arrayValue()) return {};
    const JSONArray& a = *v->arrayValue();
    return {intAt(a, 0), intAt(a, 1), intAt(a, 2), intAt(a, 3)};
}

// Turns one widget or window of the reply into a Shown. Each absent field gets a fallback here, so
// the searches and checks need not ask whether the program sent it.
Shown shownOf(const JSONObject& o) {
    Shown s;
    s.id = o.getInt("id").value_or(0);
    s.name = o.getString("name").value_or("");
    s.cls = o.getString("class").value_or("");
    // An entry with only a "title" keeps it as its text, which is the field Snapshot::window
    // compares.
    s.text = o.getString("text").value_or(o.getString("title").value_or(""));
    s.window = o.getString("window").value_or("");
    if (const JSONValue* a = o.get("ancestors"); a && a->arrayValue()) {
        for (const JSONValue& n : *a->arrayValue())
            if (n.stringValue()) s.ancestors.push_back(*n.stringValue());
    }
    s.rect = boxOf(o.get("rect"));
    // Without a "shown" box the whole rectangle counts as visible, so whole() finds such a widget
    // uncut.
    s.shown = o.contains("shown") ? boxOf(o.get("shown")) : s.rect;
    // These sizes arrive as two numbers, so boxOf puts the width in x and the height in y: [120,
    // 30] is 120 wide and 30 high.
    const Box hint = boxOf(o.get("hint")), minimum = boxOf(o.get("minimum")), maximum = boxOf(o.get("maximum"));
    s.hintW = hint.x, s.hintH = hint.y, s.minW = minimum.x, s.minH = minimum.y, s.maxW = maximum.x, s.maxH = maximum.y;
    const Box minimumHint = boxOf(o.get("minimumHint"));
    s.minHintW = minimumHint.x, s.minHintH = minimumHint.y;
    // -1 stands for no height that depends on the width; squeezed() and describe() test for 0 or
    // more.
    s.heightForWidth = static_cast<int>(o.getInt("heightForWidth").value_or(-1));
    s.scrolls = o.getBool("scrolls").value_or(false);
    s.enabled = o.getBool("enabled").value_or(true);
    s.active = o.getBool("active").value_or(false);
    // Left empty when the reply says nothing, so each reader decides what an unknown tick means.
    // offloadLeavingTheCard reads it once as false and once as true.
    s.checked = o.getBool("checked");
    s.accessKey = o.getString("accessKey").value_or("");
    if (const JSONValue* items = o.get("actions"); items && items->arrayValue()) {
        for (const JSONValue& item : *items->arrayValue()) {
            const JSONObject* i = item.objectValue();
            if (!i) continue;
            // The text keeps its "&" marks; plain() takes them off when an item is compared.
            s.items.push_back({i->getString("text").value_or(""), i->getBool("enabled").value_or(true), boxOf(i->get("rect"))});
        }
    }
    return s;
}

// A menu item's title without its mnemonic marks.
std::string plain(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An "&" before any other character is dropped, and of a doubled one the second is
        // dropped: "&File" becomes "File" and "Save && Quit" becomes "Save & Quit". An "&" at the
        // very end stays.
        if (text[i] == '&' && i + 1 < text.size() && text[i + 1] != '&') continue;
        out += text[i];
    }
    return out;
}

}  // namespace

// Size first, then position: x 10, y 5, w 80, h 24 reads "80×24 at 10,5".
std::string Box::text() const {
    return std::to_string(w) + "×" + std::to_string(h) + " at " + std::to_string(x) + "," + std::to_string(y);
}

// Compares the real size with what the widget needs. One that scrolls needs only its minimum hint;
// one whose height follows its width needs the minimum hint's width and that height; the rest need
// their full size hint.
bool Shown::squeezed() const {
    int needW = hintW, needH = hintH;
    if (scrolls) needW = minHintW, needH = minHintH;
    else if (heightForWidth >= 0) needW = minHintW, needH = heightForWidth;
    // A direction whose minimum equals its maximum is a fixed size and is not judged. With a hint
    // 100 wide and a width of 90, limits of 0 and 500 count as narrow, while limits of 90 and 90
    // do not.
    const bool narrow = minW != maxW && rect.w < needW;
    const bool low = minH != maxH && rect.h < needH;
    return narrow || low;
}

std::string Shown::describe() const {
    std::string path;
    // The ancestors are stored nearest first, so walking them backwards prints the path from the
    // outermost inwards, the same order a Pick's path is written in.
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) path += *it + "/";
    return cls + " \"" + (name.empty() ? "" : name) + "\" (" + path + name + ") text \"" + text + "\" " + rect.text() +
           ", shown " + shown.text() + ", hint " + std::to_string(hintW) + "×" + std::to_string(hintH) +
           (heightForWidth >= 0 ? ", height for its width " + std::to_string(heightForWidth) : "") +
           (enabled ? "" : ", disabled") + ", in window \"" + window + "\"";
}

std::string Pick::describe() const {
    std::string d = path;
    if (!cls.empty()) d += (d.empty() ? "" : " ") + std::string("class ") + cls;
    if (!text.empty()) d += (d.empty() ? "" : " ") + std::string("text \"") + text + "\"";
    return d;
}

// Gives the widgets that meet every part of the pick that is filled in, in the order the program
// listed them; an empty pick matches every widget. The pointers lead into this snapshot's own
// list, so they must not outlive it.
std::vector<const Shown*> Snapshot::all(const Pick& pick) const {
    std::vector<std::string> names;
    std::stringstream in(pick.path);
    // Empty parts are skipped, so "mission/" gives the one name "mission"; the closing slash is
    // looked at separately below.
    for (std::string part; std::getline(in, part, '/');)
        if (!part.empty()) names.push_back(part);
    std::vector<const Shown*> found;
    for (const Shown& w : widgets) {
        if (!pick.cls.empty() && w.cls != pick.cls) continue;
        if (!pick.text.empty() && plain(w.text) != pick.text) continue;
        // A path ending in "/" names only ancestors.
        const bool named = !pick.path.ends_with('/');
        if (!names.empty()) {
            if (named && w.name != names.back()) continue;
            // Each earlier name an ancestor, nearest last.
            std::size_t from = 0;
            // The search position in the ancestors is never set back, so the path's names must
            // occur in order, though other ancestors may lie between them. For "a/b/c" and a
            // widget c with ancestors x, b, y, a, b is found second and the search for a goes on
            // from the third. "b/a/c" fails, since nothing is left after a.
            bool all = true;
            // When the last name was already compared with the widget itself, the walk starts one
            // name earlier.
            for (auto it = names.rbegin() + (named ? 1 : 0); it != names.rend(); ++it) {
                bool seen = false;
                for (; from < w.ancestors.size(); ++from) {
                    if (w.ancestors[from] == *it) {
                        seen = true;
                        ++from;
                        break;
                    }
                }
                if (!seen) {
                    all = false;
                    break;
                }
            }
            if (!all) continue;
        }
        found.push_back(&w);
    }
    return found;
}

const Shown* Snapshot::first(const Pick& pick) const {
    const auto found = all(pick);
    return found.empty() ? nullptr : found.front();
}

// Looks among the windows, not the widgets, and wants the exact title. The pointer is into this
// snapshot.
const Shown* Snapshot::window(const std::string& title) const {
    for (const Shown& w : windows)
        if (w.text == title) return &w;
    return nullptr;
}

// 0 is no usable id: entries that came without one carry 0, and so does focus when the reply does
// not give it.
const Shown* Snapshot::byID(std::int64_t id) const {
    for (const Shown& w : widgets)
        if (w.id == id) return &w;
    return nullptr;
}

// ---- the display ----------------------------------------------------------

Display::Display(int width, int height) {
    // Checked before anything is started, so a missing tool is reported by name and no server is
    // left running for nothing.
    for (const char* tool : {kXvfb, kOpenbox, kXdotool, kXprop}) {
        if (!fs::exists(tool)) {
            error_ = std::string(tool) + " is not installed (scripts/install-deps installs it)";
            return;
        }
    }
    int pipe[2];
    // Close-on-exec keeps these descriptors from leaking into other programs the test starts. A
    // stray copy of the write end would hide the server's death from the read loop.
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        error_ = "no pipe";
        return;
    }
    // The process id keeps test processes running side by side out of each other's log. Server and
    // window manager share this one file.
    const fs::path log = fs::temp_directory_path() / ("ferrow-xvfb-" + std::to_string(::getpid()) + ".log");
    // With -displayfd the server picks a free display number itself and writes it to descriptor 3,
    // so parallel tests cannot clash over a fixed one. -noreset keeps the server from resetting
    // when its last client leaves, which short-lived tools such as xprop could otherwise cause.
    server_ = spawnLogged({kXvfb, "-displayfd", "3", "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp", "-noreset"},
                        ProcessRunner::currentEnvironment(), log, pipe[1]);
    ::close(pipe[1]);
    // Our copy of the write end is closed by now, so if the server dies the read returns 0 and the
    // loop ends at once, not after the full minute.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The newline marks the number as complete; digits may arrive in pieces, so "9" alone is not
    // yet taken for the display. The poll of 200 ms keeps the deadline checked while nothing
    // comes.
    while (server_ > 0 && number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{pipe[0], POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) {
            char buffer[32];
            const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
            if (n <= 0) break;
            number.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(pipe[0]);
    if (number.find('\n') == std::string::npos) {
        error_ = "Xvfb did not start: " + readFile(log);
        return;
    }
    // "99\n" becomes ":99".
    name_ = ":" + number.substr(0, number.find('\n'));
    manager_ = spawnLogged({kOpenbox}, withDisplay(name_), log);
    // The manager is running once it names itself on the root window.
    const bool managed = eventually(
        [&] {
            ProcessOptions options;
            options.environment = withDisplay(name_);
            // The tool can exit without error while the property is still missing, so its output
            // is searched and not its status.
            const ProcessResult r = ProcessRunner::run(kXprop, {"-root", "_NET_SUPPORTING_WM_CHECK"}, 10, options);
            if (r.stdoutText.find("window id") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return false;
        },
        60);
    // name_ is already set here, so only error_ tells whether the display can be used.
    if (!managed) error_ = "openbox did not start: " + readFile(log);
}

Display::~Display() {
    // The window manager is a client of the server, so it goes first and does not lose its
    // connection under way.
    stopChild(manager_, 10);
    stopChild(server_, 10);
}

// ---- the journey ------------------------------------------------------------

fs::path journeyPictures() { return fs::path(FERROW_BINARY_DIR) / "gallery" / "journeys"; }

Journey::Journey(std::string name, int screenWidth, int screenHeight)
    : name_(std::move(name)), display_(screenWidth, screenHeight) {
    // Inside the journey's own home, so each journey talks to its own program. launch() passes
    // this path on and ask() connects to it.
    socket_ = home_ / "probe.sock";
}

Journey::~Journey() {
    // A program still running is asked to end and given time to do so. This happens before the
    // members are destroyed, so its display and home are still there while it shuts down.
    if (app_ && !app_->exitStatus(0)) {
        app_->signal(SIGTERM);
        (void)app_->exitStatus(60);
    }
}

::testing::AssertionResult Journey::launchAsNobody(const std::vector<std::string>& arguments) {
    constexpr uid_t nobody = 65534;
    // Changing the user and giving files away both need root.
    if (::geteuid() != 0) return ::testing::AssertionFailure() << "only root can start the program as nobody";
    const fs::path setpriv = "/usr/bin/setpriv";
    if (!fs::exists(setpriv)) return ::testing::AssertionFailure() << setpriv << " is not installed";
    // setpriv becomes the program that is started, and the real one is its first argument after
    // the options. --clear-groups drops root's extra groups, which would otherwise still open
    // files to it.
    std::vector<std::string> args{"--reuid=" + std::to_string(nobody), "--regid=" + std::to_string(nobody),
                                  "--clear-groups", FERROW_APP_BINARY};
    args.insert(args.end(), arguments.begin(), arguments.end());
    bool owned = true;
    // Everything the program writes lies in the home, made nobody's first.
    launch(args, setpriv.string(), [&] {
        std::error_code ec;
        owned = ::chown(home_.path().c_str(), nobody, nobody) == 0;
        for (fs::recursive_directory_iterator it(home_.path(), ec), end; owned && !ec && it != end; it.increment(ec))
            owned = ::lchown(it->path().c_str(), nobody, nobody) == 0;
    });
    if (!owned) return ::testing::AssertionFailure() << "the home could not be given to nobody";
    // From here on picture() has the program draw into its own home.
    appUser_ = nobody;
    return ::testing::AssertionSuccess();
}

// The plain start: the build's own program with nothing to do beforehand.
void Journey::launch(const std::vector<std::string>& arguments) { launch(arguments, FERROW_APP_BINARY, {}); }

void Journey::launch(const std::vector<std::string>& arguments, const std::string& program,
                     const std::function<void()>& beforeStart) {
    // The desktop's opener is a stand-in that records what it was given.
    writeExecutable(home_ / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" + (home_ / "opened.txt").string() +
                                                "\"\n");
    // QT_SCALE_FACTOR is 1 because the rectangles in the replies are handed to xdotool unchanged
    // as pixel positions. UTC makes any times shown independent of the machine's zone.
    std::map<std::string, std::string> env = appEnvironment({{"FERROW_HOME", home_.path().string()},
                                                             {"HOME", (home_ / "h").string()},
                                                             {"TZ", "UTC"},
                                                             {"DISPLAY", display_.name()},
                                                             {"QT_QPA_PLATFORM", "xcb"},
                                                             {"QT_SCALE_FACTOR", "1"},
                                                             {"FERROW_JOURNEY_SOCKET", socket_.string()},
                                                             // Long enough that no default answers for the pilot.
                                                             {"FERROW_QUESTION_SECONDS", "900"},
                                                             {"LSAN_OPTIONS", "suppressions=" FERROW_SOURCE_DIR
                                                                              "/tests/app/owner/lsan-system.supp"}});
    env["PATH"] = (home_ / "bin").string() + ":" + env["PATH"];
    // Without this address the program is not pointed at the session bus of whoever runs the
    // tests.
    env.erase("DBUS_SESSION_BUS_ADDRESS");
    // Runs once the files above exist and before the program does, the only moment at which
    // launchAsNobody can hand over the whole home.
    if (beforeStart) beforeStart();
    // The build's own program, unless FERROW_JOURNEY_APP names another (an
    // earlier build, to see a journey fail where a fault still is).
    const char* other = std::getenv("FERROW_JOURNEY_APP");
    // Another program replaces only a direct start. With setpriv in front, a swap would hand
    // setpriv's options to the application.
    app_ = std::make_unique<AppProcess>(arguments, env, home_ / "out.txt",
                                        other && *other && program == FERROW_APP_BINARY ? std::string(other) : program);
}

// One question, one connection: sends the request as a line and reads until the program closes its
// end. With no program listening the reply stays empty, and text that is not JSON gives no value,
// so callers see a dead program as an absent answer.
std::optional<JSONValue> Journey::ask(const std::string& request) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure was zeroed, so copying one byte less than fits leaves the path terminated. On
    // Linux it holds 108 bytes, so the home's path must stay short.
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    // The limit holds for each read, not for the whole reply.
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string reply;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::string line = request + "\n";
        // MSG_NOSIGNAL turns a connection the program has dropped into a failed send; otherwise
        // SIGPIPE would end the test process.
        if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
            char buffer[65536];
            // Ends when the program closes the connection, or on an error or timeout, so replies
            // larger than the buffer are put together from several reads.
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return JSONValue::parse(reply);
}

// Empty only when there was no usable reply. A reply that lacks one of the lists gives a snapshot
// with that list empty.
std::optional<Snapshot> Journey::snapshot() {
    const std::optional<JSONValue> reply = ask("widgets");
    if (!reply || !reply->objectValue()) return std::nullopt;
    const JSONObject& o = *reply->objectValue();
    Snapshot s;
    if (const JSONValue* ws = o.get("widgets"); ws && ws->arrayValue())
        for (const JSONValue& w : *ws->arrayValue())
            if (w.objectValue()) s.widgets.push_back(shownOf(*w.objectValue()));
    if (const JSONValue* ws = o.get("windows"); ws && ws->arrayValue())
        for (const JSONValue& w : *ws->arrayValue())
            if (w.objectValue()) s.windows.push_back(shownOf(*w.objectValue()));
    s.focus = o.getInt("focus").value_or(0);
    s.trayShown = o.getBool("trayShown").value_or(false);
    s.screen = boxOf(o.get("screen"));
    return s;
}

// Records a test failure itself, with everything that was shown last; awaitMaybe is for widgets
// that may rightly be absent.
std::optional<Shown> Journey::await(const Pick& pick, double seconds) {
    std::string seen;
    std::optional<Shown> result = settled(pick, seconds, seen);
    if (!result) ADD_FAILURE() << pick.describe() << " was not shown within " << seconds << " s. Shown:\n" << seen;
    return result;
}

std::optional<Shown> Journey::awaitMaybe(const Pick& pick, double seconds) {
    std::string seen;
    return settled(pick, seconds, seen);
}

// Returns a widget once two successive snapshots show it with the same id, rectangle and visible
// part. With x at 10, 14 and 14 the third reading is returned. seen keeps the last listing for
// await's message.
std::optional<Shown> Journey::settled(const Pick& pick, double seconds, std::string& seen) {
    std::optional<Shown> last, result;
    seen = "the application did not answer";
    eventually(
        [&] {
            const std::optional<Snapshot> s = snapshot();
            // The comma sleeps first and then gives false. An unanswered question leaves the
            // previous reading in place.
            if (!s) return std::this_thread::sleep_for(std::chrono::milliseconds(100)), false;
            std::ostringstream what;
            for (const Shown& w : s->windows) what << "window \"" << w.text << "\" " << w.rect.text() << "\n";
            for (const Shown& w : s->widgets)
                if (!w.name.empty()) what << "  " << w.describe() << "\n";
            seen = what.str();
            const Shown* w = s->first(pick);
            // Text and tick are not compared, so a label that keeps changing still counts as
            // settled; the newest reading is returned.
            if (w && last && last->id == w->id && last->rect == w->rect && last->shown == w->shown) {
                result = *w;
                return true;
            }
            // If the widget is missing from a reading, the comparison starts afresh.
            last = w ? std::optional<Shown>(*w) : std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            return false;
        },
        seconds);
    return result;
}

::testing::AssertionResult Journey::awaitGone(const Pick& pick, double seconds) {
    std::string still;
    const bool gone = eventually(
        [&] {
            const std::optional<Snapshot> s = snapshot();
            // No answer is not taken for gone, so a program that has died does not pass this
            // check.
            if (!s) return false;
            const Shown* w = s->first(pick);
            if (!w) return true;
            still = w->describe();
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            return false;
        },
        seconds);
    if (gone) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << pick.describe() << " still shown after " << seconds << " s: " << still;
}

::testing::AssertionResult Journey::clickable(const Shown& w) {
    // Split in two because click() treats them differently: an unreachable widget stops the
    // journey, while one that is only cut or squeezed is recorded and clicked all the same.
    if (auto ok = reachable(w); !ok) return ok;
    return whole(w);
}

::testing::AssertionResult Journey::whole(const Shown& w) {
    if (!(w.shown == w.rect)) return ::testing::AssertionFailure() << "cut off by its container or the screen: " << w.describe();
    if (w.squeezed()) return ::testing::AssertionFailure() << "smaller than its size hint: " << w.describe();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Journey::reachable(const Shown& w) {
    if (!w.enabled) return ::testing::AssertionFailure() << "disabled: " << w.describe();
    if (w.rect.w <= 0 || w.rect.h <= 0) return ::testing::AssertionFailure() << "no size: " << w.describe();
    const Box& in = w.shown;
    const int x = w.rect.centreX(), y = w.rect.centreY();
    // The right and lower edges lie outside: a visible part from x 10 with width 20 covers 10 to
    // 29.
    if (x < in.x || y < in.y || x >= in.x + in.w || y >= in.y + in.h)
        return ::testing::AssertionFailure() << "its centre is cut off: " << w.describe();
    // Geometry cannot show that something else lies on top, so the program is asked what is at
    // that point.
    const std::optional<JSONValue> hit = ask("at " + std::to_string(x) + " " + std::to_string(y));
    if (!hit || !hit->objectValue()) return ::testing::AssertionFailure() << "the application did not answer";
    if (const JSONValue* chain = hit->objectValue()->get("chain"); chain && chain->arrayValue()) {
        // The widget may stand anywhere in the chain; it need not be the first id.
        for (const JSONValue& id : *chain->arrayValue())
            if (id.intValue() == w.id) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "under its centre is " << hit->objectValue()->getString("class").value_or("nothing")
                                         << " \"" << hit->objectValue()->getString("name").value_or("") << "\", not "
                                         << w.describe();
}

::testing::AssertionResult Journey::xdotool(const std::vector<std::string>& arguments) {
    ProcessOptions options;
    options.environment = withDisplay(display_.name());
    // xdotool's complaints then land in stdoutText, which is what the failure message prints.
    options.mergeStderr = true;
    const ProcessResult r = ProcessRunner::run(kXdotool, arguments, 30, options);
    if (r.ok()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "xdotool failed (" << r.status << "): " << r.stdoutText;
}

::testing::AssertionResult Journey::click(const Pick& pick, double seconds) {
    std::optional<Shown> w = await(pick, seconds);
    if (!w) return ::testing::AssertionFailure() << "cannot click " << pick.describe() << ": not shown";
    // A layout still settling gets a few seconds; what stays wrong longer
    // is what the pilot sees.
    ::testing::AssertionResult ok = clickable(*w);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSettleSeconds);
    while (!ok && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The widget is looked up again each time, since a settling layout may have moved it. If
        // it is not found, the last reading and its verdict stand.
        if (const std::optional<Shown> again = awaitMaybe(pick, 5)) {
            w = again;
            ok = clickable(*w);
        }
    }
    if (!ok) {
        // Cut or squeezed but its centre still takes the click: the fault
        // is recorded and the journey goes on; anything worse stops it.
        if (auto can = reachable(*w); !can) return can << " (clicking " << pick.describe() << ")";
        ADD_FAILURE() << ok.message() << " (clicking " << pick.describe() << ")";
    }
    // --sync waits for the pointer to arrive, so the press does not happen at the old place. The
    // position comes from the latest reading.
    return xdotool({"mousemove", "--sync", std::to_string(w->rect.centreX()), std::to_string(w->rect.centreY()),
                    "click", "1"});
}

::testing::AssertionResult Journey::clickItem(const std::optional<Shown>& owner, const std::string& text) {
    // Takes an optional so that the result of await or awaitItem can be passed straight in, even
    // when nothing was found.
    if (!owner) return ::testing::AssertionFailure() << "nothing lists \"" << text << "\"";
    for (const Shown::Item& i : owner->items) {
        // text must be given without mnemonic marks. The first item that matches decides, even if
        // it is disabled.
        if (plain(i.text) != text) continue;
        if (!i.enabled) return ::testing::AssertionFailure() << "\"" << text << "\" is disabled";
        const Box& in = owner->shown;
        // A list's rows share the widest row's width, which may run past
        // the list; a row counts as shown when its whole height and its
        // start are, and it is clicked in the middle of what shows.
        const bool list = owner->cls.find("ListView") != std::string::npos;
        // For a list visible from x 100 to 300 and a row from 100 to 450, right becomes 300 and
        // the click lands at 200. The same item in a menu keeps 450 and is reported as cut off.
        const int right = list ? std::min(i.rect.x + i.rect.w, in.x + in.w) : i.rect.x + i.rect.w;
        if (i.rect.x < in.x || i.rect.y < in.y || right > in.x + in.w || i.rect.y + i.rect.h > in.y + in.h ||
            right <= i.rect.x)
            return ::testing::AssertionFailure() << "\"" << text << "\" at " << i.rect.text() << " is cut off by "
                                                 << owner->describe();
        const int x = (i.rect.x + right) / 2, y = i.rect.centreY();
        const std::optional<JSONValue> hit = ask("at " + std::to_string(x) + " " + std::to_string(y));
        bool under = false;
        if (hit && hit->objectValue())
            if (const JSONValue* chain = hit->objectValue()->get("chain"); chain && chain->arrayValue())
                for (const JSONValue& id : *chain->arrayValue()) under = under || id.intValue() == owner->id;
        // No answer from the program also ends here, since under then stays false.
        if (!under) return ::testing::AssertionFailure() << "under \"" << text << "\" is not " << owner->describe();
        return xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
    }
    return ::testing::AssertionFailure() << "no item \"" << text << "\" in " << owner->describe();
}

std::optional<Shown> Journey::awaitItem(const std::string& cls, const std::string& text, double seconds) {
    // The visible list or menu that has the item, its place the same in two
    // readings in a row.
    std::optional<Shown> found, before;
    eventually(
        [&] {
            const std::optional<Snapshot> s = snapshot();
            if (!s) return false;
            std::optional<Shown> now;
            // Should several lists have the item, the last one in the snapshot is taken.
            for (const Shown* m : s->all(Pick{"", cls, ""}))
                for (const Shown::Item& i : m->items)
                    if (plain(i.text) == text) now = *m;
            if (now && before && before->id == now->id && before->rect == now->rect) found = now;
            // A reading without the item empties before, so the two matching readings must follow
            // each other.
            before = now;
            if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return found.has_value();
        },
        seconds);
    if (!found) ADD_FAILURE() << "no " << cls << " listing \"" << text << "\" within " << seconds << " s";
    return found;
}

::testing::AssertionResult Journey::menu(const std::string& title, const std::string& item) {
    // The first click opens the menu, and only then can a QMenu list the item; awaitItem bridges
    // the time until it appears.
    if (auto ok = clickItem(await(Pick{"", "QMenuBar", ""}, 20), title); !ok) return ok;
    return clickItem(awaitItem("QMenu", item), item);
}

::testing::AssertionResult Journey::choose(const Pick& combo, const std::string& item) {
    if (auto ok = click(combo); !ok) return ok;
    // QComboBoxListView is the class Qt gives the popup list of a combo box.
    return clickItem(awaitItem("QComboBoxListView", item), item);
}

::testing::AssertionResult Journey::shownInFull(const Pick& pick) {
    ::testing::AssertionResult ok = fullyShown(pick);
    // A layout may still be moving when first looked at, so only what stays wrong for the whole
    // settling time is returned as a failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSettleSeconds);
    while (!ok && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ok = fullyShown(pick);
    }
    return ok;
}

::testing::AssertionResult Journey::fullyShown(const Pick& pick) {
    const std::optional<Shown> root = await(pick);
    if (!root) return ::testing::AssertionFailure() << pick.describe() << " not shown";
    // Taken only after await has found the root at rest, so the widgets below it are judged by a
    // later reading.
    const std::optional<Snapshot> s = snapshot();
    if (!s) return ::testing::AssertionFailure() << "the application did not answer";
    std::ostringstream cut;
    for (const Shown& w : s->widgets) {
        // Descendants are recognised by the root's name among their ancestors, so the name should
        // belong to one container only.
        const bool below = std::find(w.ancestors.begin(), w.ancestors.end(), root->name) != w.ancestors.end() ||
                           w.id == root->id;
        // Widgets without any size show nothing that could be cut.
        if (!below || w.rect.w <= 0 || w.rect.h <= 0) continue;
        // A bare QWidget is still checked for being cut off, but its size hint is not held against
        // it.
        if (!(w.shown == w.rect)) cut << "cut off: " << w.describe() << "\n";
        else if (w.cls != "QWidget" && w.squeezed())
            cut << "below its size hint: " << w.describe() << "\n";
    }
    if (cut.str().empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << pick.describe() << " is not shown in full:\n" << cut.str();
}

// "--" ends the options, so text that starts with a dash is typed and not parsed. The keys go to
// whatever has the focus.
void Journey::type(const std::string& text) { EXPECT_TRUE(xdotool({"type", "--delay", "20", "--", text})); }

void Journey::key(const std::string& keys) { EXPECT_TRUE(xdotool({"key", "--clearmodifiers", keys})); }

// The answer is dropped, so a caller that depends on the window being closed must check for that
// itself.
void Journey::closeWindow(const std::string& title) { (void)ask("close " + title); }

::testing::AssertionResult Journey::moveWindow(const std::string& title, int x, int y) {
    // The title is used as a regular expression, anchored to match the whole name; characters such
    // as "(" or "." in it have their special meaning.
    return xdotool({"search", "--onlyvisible", "--name", "^" + title + "$", "windowmove", "--sync", std::to_string(x),
                    std::to_string(y)});
}

std::string Journey::activeWindowTitle() {
    ProcessOptions options;
    options.environment = withDisplay(display_.name());
    const ProcessResult r = ProcessRunner::run(kXdotool, {"getactivewindow", "getwindowname"}, 30, options);
    // stderr is not merged here, so a warning from xdotool cannot become part of the title. A
    // failed call gives an empty string.
    std::string title = r.ok() ? r.stdoutText : std::string();
    while (!title.empty() && (title.back() == '\n' || title.back() == '\r')) title.pop_back();
    return title;
}

::testing::AssertionResult Journey::handOver(const fs::path& folder) {
    const std::optional<JSONValue> reply = ask("hand " + folder.string());
    // A missing "ok" counts as a refusal, just as false does.
    if (reply && reply->objectValue() && reply->objectValue()->getBool("ok") == true) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the application did not take " << folder << "\n" << output();
}

void Journey::picture(const std::string& step) {
    std::error_code ec;
    fs::create_directories(journeyPictures(), ec);
    // Journey "card-health-clock" and step "1-opened" give "card-health-clock-1-opened.png". A
    // repeated step name overwrites the earlier picture.
    std::string base = name_ + "-" + step;
    std::replace(base.begin(), base.end(), ' ', '-');
    const fs::path file = journeyPictures() / (base + ".png");
    // A program started as another user may not reach the pictures' folder
    // (a build below root's home): it draws into its own home, and the
    // picture is moved into place from there.
    const fs::path drawn = appUser_ ? home_.path() / (base + ".png") : file;
    const std::optional<JSONValue> reply = ask("shot " + drawn.string());
    EXPECT_TRUE(reply && reply->objectValue() && reply->objectValue()->getBool("ok") == true)
        << "no picture " << drawn << "\n" << output();
    if (appUser_) {
        // Copying and then removing also works when the home and the build lie on different file
        // systems, where a rename would fail.
        fs::copy_file(drawn, file, fs::copy_options::overwrite_existing, ec);
        EXPECT_FALSE(ec) << "cannot move " << drawn << " to " << file << ": " << ec.message();
        fs::remove(drawn, ec);
    }
    // Every picture also checks the text on screen; a failure is recorded but the journey goes on.
    EXPECT_TRUE(legible()) << "in the picture " << file;
}

::testing::AssertionResult Journey::legible() {
    const std::optional<JSONValue> reply = ask("legible");
    const JSONValue* cut = reply && reply->objectValue() ? reply->objectValue()->get("cut") : nullptr;
    // A missing list is a failure, so a program that does not answer cannot pass for one with
    // nothing cut.
    if (!cut || !cut->arrayValue()) return ::testing::AssertionFailure() << "the application did not answer";
    if (cut->arrayValue()->empty()) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    for (const JSONValue& sentence : *cut->arrayValue())
        failure << "\n  " << (sentence.stringValue() ? *sentence.stringValue() : std::string("?"));
    return failure;
}

std::string Journey::opened() const {
    std::error_code ec;
    return fs::exists(home_ / "opened.txt", ec) ? readFile(home_ / "opened.txt") : std::string();
}

std::filesystem::path makeJourneyCard(Journey& journey, const std::string& name, const std::string& serial) {
    // The returned folder is the card's root, two levels above the media, because that is what
    // handOver is given.
    const std::filesystem::path media = journey.home() / ("cards/" + name + "/DCIM/100MEDIA");
    taggedJPEG((media / "DJI_0001.JPG").string(), {"-SerialNumber=" + serial, "-Make=DJI", "-Model=DJI Avata 2"});
    makeClip((media / "DJI_0002.MP4").string());
    return journey.home() / ("cards/" + name);
}

::testing::AssertionResult offloadLeavingTheCard(Journey& j, const std::filesystem::path& card) {
    if (!j.handOver(card)) return ::testing::AssertionFailure() << "not handed over";
    const auto purge = j.await(Pick{"mission/purge"}, 120);
    if (!purge) return ::testing::AssertionFailure() << "no mission question\n" << j.output();
    // The box is clicked only when it is known to be ticked, since a click on a clear box would
    // tick it.
    if (purge->checked.value_or(false) && !j.click(Pick{"mission/purge"}))
        return ::testing::AssertionFailure() << "the purge box could not be cleared";
    // The click is not trusted to have worked: the box must be seen clear before Continue. An
    // unknown state counts as ticked here, so doubt stops the helper.
    if (!test::eventually(
            [&] {
                const auto s = j.snapshot();
                const Shown* box = s ? s->first(Pick{"mission/purge"}) : nullptr;
                return box && !box->checked.value_or(true);
            },
            10))
        return ::testing::AssertionFailure() << "the purge box stays ticked";
    if (!j.click(Pick{"mission/continue"})) return ::testing::AssertionFailure() << "Continue not clicked";
    // This question is required, not optional: if the program does not ask it, the helper fails.
    if (!j.await(Pick{"newSerial/skip"}, 120)) return ::testing::AssertionFailure() << "no new camera question";
    if (!j.click(Pick{"newSerial/skip"})) return ::testing::AssertionFailure() << "Skip not clicked";
    const bool verdict = test::eventually(
        [&] {
            const auto s = j.snapshot();
            if (!s) return false;
            // The verdict is recognised by its beginning, "✓ CARD_CH" for that card, so a card
            // whose name begins with another's could be mistaken for it.
            for (const Shown& w : s->widgets)
                if (w.text.starts_with("✓ " + card.filename().string())) return true;
            return false;
        },
        180);
    if (!verdict) return ::testing::AssertionFailure() << "no verdict\n" << j.output();
    return ::testing::AssertionSuccess();
}

JSONObject folderDestinationPrefs(const fs::path& destination, bool localCopies) {
    // localCopies decides only the last entry; the setup is marked as done either way.
    return JSONObject{{"upload_method", JSONValue("local_folder")},
                      {"local_folder", JSONValue(destination.string())},
                      {"destination_confirmed_16.11.3", JSONValue(true)},
                      {"lanes_verified_16.11.3", JSONValue(true)},
                      {"local_repo_setup_done", JSONValue(true)},
                      {"local_repo_enabled", JSONValue(localCopies)}};
}

void writePrefs(Journey& j, const JSONObject& prefs) {
    // Lies below the home that launch() passes as FERROW_HOME; storedPrefs reads the same file
    // back.
    j.home().file("Application Support/ferrow/prefs.json", prefs.dumps(2));
}

JSONObject storedPrefs(Journey& j) {
    // Text that does not parse gives an empty object, so a test cannot tell it from preferences
    // without entries.
    return parseJSONObject(readFile(j.home() / "Application Support/ferrow/prefs.json")).value_or(JSONObject{});
}

::testing::AssertionResult pastLaunchSheet(Journey& j) {
    // The cardHealth widget serves as the sign that the main window is up.
    if (!j.await(Pick{"cardHealth"})) return ::testing::AssertionFailure() << "no main window\n" << j.output();
    // The sheet may not come at all, so its absence is no failure, but it costs the full 15
    // seconds of waiting.
    if (j.awaitMaybe(Pick{"localCopy/leave"}, 15)) {
        if (!j.click(Pick{"localCopy/leave"})) return ::testing::AssertionFailure() << "the local-copy sheet stays";
        // Waits until the sheet's host has gone, so that the caller's next click does not meet it
        // on the way out.
        if (!j.awaitGone(Pick{"firstRunHost"}, 30)) return ::testing::AssertionFailure() << "the sheet stays";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace ferrow::test
