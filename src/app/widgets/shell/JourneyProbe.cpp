/*
 * Answers one-line requests about the running program's widgets over a local stream socket.
 * listenIfAsked opens the socket and leaves accepting to the Qt event loop; each client becomes a
 * Connection, which gathers bytes up to a newline, passes the line to answer, sends the JSON back
 * and deletes itself. answer picks the function for the request, or calls the handler that
 * onHandOver stored. It all runs in notifier callbacks on the thread that called listenIfAsked,
 * which must be the GUI thread, so widgets are read directly and the interface waits while a
 * request is served.
 */
#include "app/widgets/shell/JourneyProbe.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

#include "app/widgets/mainwindow/WidgetKit.hpp"
#include "app/widgets/shell/CutTexts.hpp"
#include "app/widgets/toolwindows/CardFaceplateView.hpp"
#include "foundation/JSONValue.hpp"
#include "platform/AppPaths.hpp"
// Qt last: its keyword macros must not reach the core's headers.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QWidget>

namespace ferrow::JourneyProbe {

namespace {

std::function<void(const std::string&)>& handOver() {
    // Created on first use, so the handler can be set before or after listening starts.
    static std::function<void(const std::string&)> handler;
    return handler;
}

// The object's address serves as its id: unique among living objects, but free to be used again
// once a widget is destroyed. A living object never has 0, which the replies use for "none".
std::int64_t idOf(const QObject* o) { return static_cast<std::int64_t>(reinterpret_cast<quintptr>(o)); }

JSONValue rectJSON(const QRect& r) {
    return JSONValue(JSONArray{JSONValue(std::int64_t{r.x()}), JSONValue(std::int64_t{r.y()}),
                               JSONValue(std::int64_t{r.width()}), JSONValue(std::int64_t{r.height()})});
}

JSONValue sizeJSON(const QSize& s) {
    return JSONValue(JSONArray{JSONValue(std::int64_t{s.width()}), JSONValue(std::int64_t{s.height()})});
}

// The size is without the window manager's frame, unlike the frameGeometry that widgets() gives in
// its list of windows.
QRect globalRect(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

// A title as the pilot reads it (a menu's, a button's): its access key's
// marker left out.
std::string shownText(QString text) {
    // In "&Save" the marker goes and S moves into its place. In "A && B" the first "&" goes, the
    // second moves to the same index, and ++i steps past it, which leaves "A & B".
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i] == '&') text.remove(i, 1);  // "&&" leaves one "&", skipped next
    return text.toStdString();
}

// The first matching class wins, so a label shown as its own window gives its text and not its
// window title. A widget that fits no case gives an empty string.
std::string textOf(const QWidget* w) {
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) return shownText(b->text());
    if (const auto* l = qobject_cast<const QLabel*>(w)) return l->text().toStdString();
    if (const auto* e = qobject_cast<const QLineEdit*>(w)) return e->text().toStdString();
    if (const auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText().toStdString();
    if (const auto* g = qobject_cast<const QGroupBox*>(w)) return g->title().toStdString();
    if (const auto* e = dynamic_cast<const ElidedLabel*>(w)) return e->text().toStdString();
    // A card's faceplate: its name and the time lines it drew last.
    if (const auto* f = dynamic_cast<const CardFaceplateView*>(w)) {
        std::string text = f->plate().card.label;
        for (const std::string& line : f->drawnTimes()) text += " · " + line;
        return text;
    }
    // A list: its current row.
    if (const auto* v = qobject_cast<const QAbstractItemView*>(w)) return v->currentIndex().data().toString().toStdString();
    if (w->isWindow()) return w->windowTitle().toStdString();
    return {};
}

JSONArray ancestorNames(const QWidget* w) {
    JSONArray names;
    // Names run from the nearest parent outwards, end with the window, and pass over widgets
    // without an objectName.
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        if (!p->objectName().isEmpty()) names.emplace_back(p->objectName().toStdString());
        if (p->isWindow()) break;
    }
    return names;
}

// The part of the widget its ancestors (and, for a window, the screen)
// leave to be seen.
QRect shownPart(const QWidget* w) {
    QRect shown = globalRect(w);
    // A window (a menu's popup among them) is cut by the screen alone.
    for (const QWidget* p = w->isWindow() ? nullptr : w->parentWidget(); p; p = p->parentWidget()) {
        // A widget from y 90 to 130 in a parent that ends at 100 keeps a height of 10; one
        // scrolled wholly out of its parent ends up empty.
        shown = shown.intersected(globalRect(p));
        if (p->isWindow()) break;
    }
    if (const QScreen* screen = w->screen()) shown = shown.intersected(screen->geometry());
    return shown;
}

// The rows of a list (a combo box's open list among them), each with its
// place on the screen.
JSONArray rowsOf(const QAbstractItemView* view) {
    JSONArray out;
    const QAbstractItemModel* model = view->model();
    if (!model) return out;
    // At most 200 rows are reported, which bounds the reply for a long list.
    for (int row = 0; row < std::min(model->rowCount(view->rootIndex()), 200); ++row) {
        const QModelIndex index = model->index(row, 0, view->rootIndex());
        // visualRect counts from the viewport and not from the view, so the viewport must do the
        // mapping to the screen below.
        const QRect local = view->visualRect(index);
        if (local.isEmpty()) continue;
        out.emplace_back(JSONObject{{"text", JSONValue(index.data(Qt::DisplayRole).toString().toStdString())},
                                    {"enabled", JSONValue((model->flags(index) & Qt::ItemIsEnabled) != 0)},
                                    {"submenu", JSONValue(false)},
                                    {"rect", rectJSON(QRect(view->viewport()->mapToGlobal(local.topLeft()), local.size()))}});
    }
    return out;
}

// Lists, menu bars and menus have entries; any other widget gives an empty array, which widgetJSON
// leaves out.
JSONArray actionsOf(const QWidget* w) {
    if (const auto* view = qobject_cast<const QAbstractItemView*>(w)) return rowsOf(view);
    JSONArray out;
    const auto* bar = qobject_cast<const QMenuBar*>(w);
    const auto* menu = qobject_cast<const QMenu*>(w);
    if (!bar && !menu) return out;
    for (QAction* a : w->actions()) {
        if (a->isSeparator() || !a->isVisible()) continue;
        // Each class has its own actionGeometry, hence the two pointers, of which exactly one is
        // set here.
        const QRect local = bar ? bar->actionGeometry(a) : menu->actionGeometry(a);
        out.emplace_back(JSONObject{{"text", JSONValue(shownText(a->text()))},
                                    {"enabled", JSONValue(a->isEnabled())},
                                    {"submenu", JSONValue(a->menu() != nullptr)},
                                    {"rect", rectJSON(QRect(w->mapToGlobal(local.topLeft()), local.size()))}});
    }
    return out;
}

JSONObject widgetJSON(const QWidget* w) {
    // These fields are present for every widget. "checked", "accessKey" and "actions" are added
    // below only where they apply, so a client must expect them to be absent. A heightForWidth of
    // -1 means the height does not depend on the width.
    JSONObject o{{"id", JSONValue(idOf(w))},
                 {"name", JSONValue(w->objectName().toStdString())},
                 {"class", JSONValue(std::string(w->metaObject()->className()))},
                 {"text", JSONValue(textOf(w))},
                 {"ancestors", JSONValue(ancestorNames(w))},
                 {"window", JSONValue(w->window()->windowTitle().toStdString())},
                 {"rect", rectJSON(globalRect(w))},
                 {"shown", rectJSON(shownPart(w))},
                 {"hint", sizeJSON(w->sizeHint())},
                 {"minimumHint", sizeJSON(w->minimumSizeHint())},
                 // A wrapping text's height follows its width.
                 {"heightForWidth", JSONValue(std::int64_t{w->hasHeightForWidth() ? w->heightForWidth(w->width()) : -1})},
                 {"minimum", sizeJSON(w->minimumSize())},
                 {"maximum", sizeJSON(w->maximumSize())},
                 // A scrolling view's size hint is a generic guess; its
                 // minimum hint is what it needs.
                 {"scrolls", JSONValue(qobject_cast<const QAbstractScrollArea*>(w) != nullptr)},
                 {"enabled", JSONValue(w->isEnabled())}};
    if (const auto* b = qobject_cast<const QAbstractButton*>(w); b && b->isCheckable())
        o.set("checked", JSONValue(b->isChecked()));
    // A button's access key: "Alt+S" (none: no key).
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) {
        if (const QKeySequence key = QKeySequence::mnemonic(b->text()); !key.isEmpty())
            o.set("accessKey", JSONValue(key.toString(QKeySequence::PortableText).toStdString()));
    }
    if (JSONArray actions = actionsOf(w); !actions.empty()) o.set("actions", JSONValue(std::move(actions)));
    return o;
}

std::string widgets() {
    JSONArray windows, all;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        windows.emplace_back(JSONObject{{"id", JSONValue(idOf(top))},
                                        {"title", JSONValue(top->windowTitle().toStdString())},
                                        {"class", JSONValue(std::string(top->metaObject()->className()))},
                                        {"name", JSONValue(top->objectName().toStdString())},
                                        {"active", JSONValue(top->isActiveWindow())},
                                        {"minimized", JSONValue(top->isMinimized())},
                                        {"rect", rectJSON(top->frameGeometry())}});
        all.emplace_back(widgetJSON(top));
        for (const QWidget* w : top->findChildren<QWidget*>()) {
            // A child that is a window of its own, such as a dialog, is already among the
            // top-level widgets and would otherwise be listed twice.
            if (w->isVisible() && !w->isWindow()) all.emplace_back(widgetJSON(w));
        }
    }
    bool trayShown = false;
    // A tray icon is no widget and so is missing from the lists above. It is looked for under the
    // application object and then under the top-level widgets, hidden ones included, because the
    // icon can be shown while its window is not.
    for (const QSystemTrayIcon* icon : qApp->findChildren<QSystemTrayIcon*>()) trayShown = trayShown || icon->isVisible();
    for (QWidget* top : QApplication::topLevelWidgets()) {
        for (const QSystemTrayIcon* icon : top->findChildren<QSystemTrayIcon*>())
            trayShown = trayShown || icon->isVisible();
    }
    const QWidget* focus = QApplication::focusWidget();
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a focus widget "focus" is 0; without a screen "screen" is [0,0,0,0].
    return JSONObject{{"windows", JSONValue(std::move(windows))},
                      {"widgets", JSONValue(std::move(all))},
                      {"focus", JSONValue(focus ? idOf(focus) : std::int64_t{0})},
                      {"trayAvailable", JSONValue(QSystemTrayIcon::isSystemTrayAvailable())},
                      {"trayShown", JSONValue(trayShown)},
                      {"screen", rectJSON(screen ? screen->availableGeometry() : QRect())}}
        .dumps();
}

std::string at(int x, int y) {
    const QWidget* hit = QApplication::widgetAt(QPoint(x, y));
    // An id of 0 says that no widget of this application is at the point.
    if (!hit) return JSONObject{{"id", JSONValue(std::int64_t{0})}}.dumps();
    JSONArray chain;
    // The chain starts with the widget itself and, unlike ancestorNames, goes on past the window
    // to the window's own parent.
    for (const QWidget* p = hit; p; p = p->parentWidget()) chain.emplace_back(idOf(p));
    return JSONObject{{"id", JSONValue(idOf(hit))},
                      {"name", JSONValue(hit->objectName().toStdString())},
                      {"class", JSONValue(std::string(hit->metaObject()->className()))},
                      {"chain", JSONValue(std::move(chain))}}
        .dumps();
}

std::string shot(const std::string& path) {
    QScreen* screen = QGuiApplication::primaryScreen();
    // "ok" is false when there is no screen or the file could not be written.
    const bool ok = screen && screen->grabWindow(0).save(QString::fromStdString(path), "PNG");
    return JSONObject{{"ok", JSONValue(ok)}}.dumps();
}

// The texts of the visible windows that are not drawn whole.
std::string legible() {
    // cutTexts resizes labels while it measures, so this request touches the live windows, where
    // "widgets" and "at" only read them.
    JSONArray cut;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        for (const std::string& sentence : CutTexts::cutTexts(*top))
            cut.emplace_back(top->windowTitle().toStdString() + ": " + sentence);
    }
    return JSONObject{{"cut", JSONValue(std::move(cut))}}.dumps();
}

std::string answer(const std::string& request) {
    if (request == "widgets") return widgets();
    if (request == "legible") return legible();
    if (request.rfind("at ", 0) == 0) {
        int x = 0, y = 0;
        // "at 10 20" gives both numbers; "at 10" gives one, matches nothing further down and ends
        // as an unknown request.
        if (std::sscanf(request.c_str() + 3, "%d %d", &x, &y) == 2) return at(x, y);
    }
    // The rest of the line is the path, so it may contain spaces.
    if (request.rfind("shot ", 0) == 0) return shot(request.substr(5));
    if (request.rfind("close ", 0) == 0) {
        bool closed = false;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            // close() stands before `closed` so that it is called for each matching window; the
            // other way round, the first success would skip the rest. A window may refuse to
            // close, and "ok" is true if at least one did.
            if (top->isVisible() && top->windowTitle().toStdString() == request.substr(6)) closed = top->close() || closed;
        }
        return JSONObject{{"ok", JSONValue(closed)}}.dumps();
    }
    if (request.rfind("hand ", 0) == 0) {
        // Calling an empty std::function throws, so an unset handler is answered here. "ok" true
        // says that the handler was called, not what came of it.
        if (!handOver()) return JSONObject{{"ok", JSONValue(false)}}.dumps();
        handOver()(request.substr(5));
        return JSONObject{{"ok", JSONValue(true)}}.dumps();
    }
    return JSONObject{{"error", JSONValue("unknown request: " + request)}}.dumps();
}

// One connection: reads a line as it arrives, answers it whole, closes.
class Connection : public QObject {
public:
    Connection(int fd, QObject* parent) : QObject(parent), fd_(fd), notifier_(fd, QSocketNotifier::Read, this) {
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { readSome(); });
    }
    // The connection owns the descriptor; closing it gives the client the end of the stream it
    // reads up to.
    ~Connection() override { ::close(fd_); }

private:
    void readSome() {
        char buffer[512];
        // One read per activation: a longer line arrives in pieces of up to 512 bytes, as the
        // notifier fires again while data is waiting.
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // Zero means the client closed before sending a newline; like a read error, this ends the
        // connection without a reply.
        if (n <= 0) return finish();
        line_.append(buffer, static_cast<std::size_t>(n));
        const auto end = line_.find('\n');
        if (end == std::string::npos) {
            // More than 4096 bytes without a newline end the connection unanswered, so line_
            // cannot grow without limit.
            if (line_.size() > 4096) finish();
            return;
        }
        // Whatever follows the first newline is ignored: one connection carries one request.
        std::string reply = answer(line_.substr(0, end)) + "\n";
        // The client reads until the end: the reply goes out whole.
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        for (std::size_t sent = 0; sent < reply.size();) {
            // send may take only part of the reply, so the loop goes on from `sent`. MSG_NOSIGNAL
            // turns a vanished client into an error here, where SIGPIPE would by default end the
            // program.
            const ssize_t w = ::send(fd_, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            sent += static_cast<std::size_t>(w);
        }
        finish();
    }
    void finish() {
        // The object lives on until control is back in the event loop, and a closed or still
        // readable socket would fire the notifier again before that. It cannot be deleted at once,
        // because finish runs inside the notifier's own signal.
        notifier_.setEnabled(false);
        deleteLater();
    }

    int fd_;
    QSocketNotifier notifier_;
    std::string line_;
};

}  // namespace

// A later call replaces the earlier handler, and an empty one makes "hand" be refused again.
void onHandOver(std::function<void(const std::string& folder)> handler) { handOver() = std::move(handler); }

void listenIfAsked() {
    const char* path = std::getenv("FERROW_JOURNEY_SOCKET");
    // The path alone is not enough: the run must be sandboxed too. Here and at each failure below
    // the function returns silently and the program runs on without the channel.
    if (!path || !*path || !AppPaths::isSandboxedRun()) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero, which the strcpy below relies on: with a
    // sun_path of 108 bytes the longest path is 107.
    if (std::strlen(path) >= sizeof address.sun_path) return;
    std::strcpy(address.sun_path, path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    ::unlink(path);
    // bind creates the socket file and fails if the name exists, hence the unlink before it, which
    // clears what an earlier run left.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return;
    }
    // The application object owns the notifier, while the descriptor stays open until the process
    // ends.
    auto* listener = new QSocketNotifier(fd, QSocketNotifier::Read, qApp);
    QObject::connect(listener, &QSocketNotifier::activated, qApp, [fd] {
        // Several clients may be waiting at one activation, so it accepts until accept4 fails. The
        // listening socket must be non-blocking, or the last call would hang the interface.
        for (;;) {
            // On Linux an accepted socket does not inherit the non-blocking flag, so it is asked
            // for again; readSome counts on it.
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0) return;
            // Not leaked: it deletes itself in finish, and qApp as its parent takes care of one
            // still open at exit.
            new Connection(client, qApp);
        }
    });
}

}  // namespace ferrow::JourneyProbe
