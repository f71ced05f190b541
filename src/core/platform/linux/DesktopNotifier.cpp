#include "platform/DesktopNotifier.hpp"

#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "foundation/ThreadName.hpp"
#include "platform/linux/GBus.hpp"

namespace ferrow {

namespace {

constexpr const char* notificationsName = "org.freedesktop.Notifications";
constexpr const char* notificationsObject = "/org/freedesktop/Notifications";
// The action the desktop invokes when the notification itself is clicked.
constexpr const char* defaultAction = "default";
// Notifications remembered for their card; the oldest are forgotten past it.
constexpr std::size_t rememberedNotices = 64;

// Text made valid UTF-8 (the bus refuses anything else).
std::string validText(const std::string& s) {
    gchar* valid = g_utf8_make_valid(s.c_str(), static_cast<gssize>(s.size()));
    std::string out = valid ? valid : "";
    g_free(valid);
    return out;
}

}  // namespace

// The connection lives on a thread of its own that runs a main loop for its
// signals (a click, a close); calls are made on it from any thread.
struct DesktopNotifier::Connection {
    std::string address;
    std::function<void(const std::string&)> activated;

    std::mutex lock;  // the fields below
    GBus::ConnectionPtr bus;
    std::optional<bool> markup;  // the service reads markup in bodies
    std::map<std::uint32_t, std::string> cards;  // shown notifications' cards
    // A card's progress notification still shown ("Transferring from …"):
    // the card's next notification takes its place.
    std::map<std::string, std::uint32_t> progress;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::jthread thread;

    ~Connection() { close(); }

    // Opens the bus on the listening thread; with `lock` held.
    Result<void> open() {
        std::promise<Result<void>> ready;
        auto started = ready.get_future();
        thread = std::jthread([this, &ready] { listen(ready); });
        return started.get();
    }

    // Ends the listening thread and drops the bus; without `lock` held.
    void close() {
        std::jthread ending;
        {
            std::lock_guard<std::mutex> g(lock);
            if (loop) {
                GSource* quit = g_idle_source_new();
                g_source_set_callback(
                    quit,
                    [](gpointer l) {
                        g_main_loop_quit(static_cast<GMainLoop*>(l));
                        return G_SOURCE_REMOVE;
                    },
                    loop, nullptr);
                g_source_attach(quit, context);
                g_source_unref(quit);
            }
            ending = std::move(thread);
        }
        if (ending.joinable()) ending.join();
    }

    static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                         GVariant* parameters, gpointer self) {
        auto* c = static_cast<Connection*>(self);
        const std::string_view name = member ? member : "";
        if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            guint32 id = 0;
            const gchar* action = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &action);
            if (std::string_view(action) != defaultAction) return;
            std::optional<std::string> card;
            {
                std::lock_guard<std::mutex> g(c->lock);
                if (auto it = c->cards.find(id); it != c->cards.end()) card = it->second;
            }
            // Another application's notification has an id this one never gave.
            if (card && c->activated) c->activated(*card);
        } else if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            guint32 id = 0, reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
            std::lock_guard<std::mutex> g(c->lock);
            c->cards.erase(id);
            std::erase_if(c->progress, [id](const auto& entry) { return entry.second == id; });
        }
    }

    void listen(std::promise<Result<void>>& ready) {
        setCurrentThreadName("notifications");
        GMainContext* ctx = g_main_context_new();
        g_main_context_push_thread_default(ctx);
        auto opened = GBus::open(G_BUS_TYPE_SESSION, address);
        if (!opened) {
            g_main_context_pop_thread_default(ctx);
            g_main_context_unref(ctx);
            ready.set_value(Error{0, "the session bus cannot be reached: " + opened.error().message});
            return;
        }
        GDBusConnection* connection = opened->get();
        const guint subscription =
            g_dbus_connection_signal_subscribe(connection, notificationsName, notificationsName, nullptr,
                                               notificationsObject, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this,
                                               nullptr);
        GMainLoop* mainLoop = g_main_loop_new(ctx, FALSE);
        // `open`'s caller holds the lock until `ready` is set.
        bus.reset(G_DBUS_CONNECTION(g_object_ref(connection)));
        context = ctx;
        loop = mainLoop;
        markup.reset();
        ready.set_value(Result<void>());
        g_main_loop_run(mainLoop);
        {
            std::lock_guard<std::mutex> g(lock);
            loop = nullptr;
            context = nullptr;
            bus.reset();
        }
        g_dbus_connection_signal_unsubscribe(connection, subscription);
        g_main_loop_unref(mainLoop);
        opened->reset();
        // Let the connection hand back what it still holds for this context.
        while (g_main_context_iteration(ctx, FALSE)) {
        }
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
    }
};

DesktopNotifier::Style DesktopNotifier::styleFor(Notice::Kind kind) {
    switch (kind) {
        case Notice::Kind::progress: return {0, -1};
        case Notice::Kind::done:
        case Notice::Kind::attention: return {1, -1};
        case Notice::Kind::failure: return {2, 0};
    }
    return {};
}

DesktopNotifier::DesktopNotifier(std::string busAddress, std::function<void(const std::string&)> activated)
    : address_(std::move(busAddress)), connection_(std::make_unique<Connection>()) {
    connection_->address = address_;
    connection_->activated = std::move(activated);
}

DesktopNotifier::~DesktopNotifier() = default;

Result<std::uint32_t> DesktopNotifier::notify(const Notice& notice, double timeoutSec) const {
    Connection& c = *connection_;
    {
        std::unique_lock<std::mutex> g(c.lock);
        const bool closed = c.bus && g_dbus_connection_is_closed(c.bus.get());
        if (closed) {
            g.unlock();
            c.close();
            g.lock();
        }
        if (!c.bus) {
            if (auto opened = c.open(); !opened) return opened.error();
        }
    }
    // One notification at a time, as before: the capability is asked once.
    std::lock_guard<std::mutex> g(c.lock);
    if (!c.bus) return Error{0, "the session bus cannot be reached: the connection closed"};
    GDBusConnection* bus = c.bus.get();

    if (!c.markup) {
        auto caps = GBus::call(bus, notificationsName, notificationsObject, notificationsName, "GetCapabilities",
                               nullptr, "(as)", timeoutSec);
        if (!caps) return Error{0, "no notification service answers: " + caps.error().message};
        bool markup = false;
        GBus::VariantPtr list(g_variant_get_child_value(caps->get(), 0));
        const gsize n = g_variant_n_children(list.get());
        for (gsize i = 0; i < n; ++i) {
            GBus::VariantPtr one(g_variant_get_child_value(list.get(), i));
            if (std::string_view(g_variant_get_string(one.get(), nullptr)) == "body-markup") markup = true;
        }
        c.markup = markup;
    }

    std::string text = validText(notice.body);
    if (*c.markup) {
        gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
        text = escaped;
        g_free(escaped);
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktopEntry));
    const Style style = styleFor(notice.kind);
    if (style.urgency != 1)
        g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(static_cast<guchar>(style.urgency)));
    const std::string summary = validText(notice.title);
    // The default action's label is not shown by most desktops; some show
    // it as a button.
    const gchar* actions[] = {defaultAction, "Show", nullptr};
    // The lock is held over the call so that a click on this notification,
    // which may arrive before the reply is read, finds its card.
    // A card's progress notification is replaced by the card's next one: the
    // end of a run leaves its verdict, not "Transferring…" beside it.
    guint32 replaces = 0;
    if (const auto shown = c.progress.find(notice.card); !notice.card.empty() && shown != c.progress.end())
        replaces = shown->second;
    auto reply = GBus::call(bus, notificationsName, notificationsObject, notificationsName, "Notify",
                            g_variant_new("(susss^as@a{sv}i)", "Ferrow", replaces, iconName, summary.c_str(), text.c_str(),
                                          actions, g_variant_builder_end(&hints), static_cast<gint32>(style.expireMs)),
                            "(u)", timeoutSec);
    if (!reply) return Error{0, "the notification service refused it: " + reply.error().message};
    guint32 id = 0;
    g_variant_get(reply->get(), "(u)", &id);
    c.cards[id] = notice.card;
    if (replaces != 0 && replaces != id) c.cards.erase(replaces);
    if (!notice.card.empty()) {
        if (notice.kind == Notice::Kind::progress) c.progress[notice.card] = id;
        else c.progress.erase(notice.card);
    }
    while (c.cards.size() > rememberedNotices) c.cards.erase(c.cards.begin());
    return static_cast<std::uint32_t>(id);
}

}  // namespace ferrow
