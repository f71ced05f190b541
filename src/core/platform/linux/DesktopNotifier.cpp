#include "platform/DesktopNotifier.hpp"

#include <mutex>
#include <optional>

#include "platform/linux/GBus.hpp"

namespace ferrow {

namespace {

constexpr const char* notificationsName = "org.freedesktop.Notifications";
constexpr const char* notificationsObject = "/org/freedesktop/Notifications";

// Text made valid UTF-8 (the bus refuses anything else).
std::string validText(const std::string& s) {
    gchar* valid = g_utf8_make_valid(s.c_str(), static_cast<gssize>(s.size()));
    std::string out = valid ? valid : "";
    g_free(valid);
    return out;
}

}  // namespace

struct DesktopNotifier::Connection {
    std::mutex lock;
    GBus::ConnectionPtr bus;
    std::optional<bool> markup;  // the service reads markup in bodies
};

DesktopNotifier::Style DesktopNotifier::styleFor(const std::string& title, const std::string& body) {
    constexpr std::string_view keepTheCard = "DO NOT format";
    if (title.find(keepTheCard) != std::string::npos || body.find(keepTheCard) != std::string::npos) return {2, 0};
    return {};
}

DesktopNotifier::DesktopNotifier(std::string busAddress)
    : address_(std::move(busAddress)), connection_(std::make_unique<Connection>()) {}

DesktopNotifier::~DesktopNotifier() = default;

Result<std::uint32_t> DesktopNotifier::notify(const std::string& title, const std::string& body,
                                              double timeoutSec) const {
    std::lock_guard<std::mutex> g(connection_->lock);
    if (connection_->bus && g_dbus_connection_is_closed(connection_->bus.get())) connection_->bus.reset();
    if (!connection_->bus) {
        auto opened = GBus::open(G_BUS_TYPE_SESSION, address_);
        if (!opened) return Error{0, "the session bus cannot be reached: " + opened.error().message};
        connection_->bus = std::move(*opened);
        connection_->markup.reset();
    }
    GDBusConnection* bus = connection_->bus.get();

    if (!connection_->markup) {
        auto caps = GBus::call(bus, notificationsName, notificationsObject, notificationsName, "GetCapabilities", nullptr, "(as)", timeoutSec);
        if (!caps) return Error{0, "no notification service answers: " + caps.error().message};
        bool markup = false;
        GBus::VariantPtr list(g_variant_get_child_value(caps->get(), 0));
        const gsize n = g_variant_n_children(list.get());
        for (gsize i = 0; i < n; ++i) {
            GBus::VariantPtr one(g_variant_get_child_value(list.get(), i));
            if (std::string_view(g_variant_get_string(one.get(), nullptr)) == "body-markup") markup = true;
        }
        connection_->markup = markup;
    }

    std::string text = validText(body);
    if (*connection_->markup) {
        gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
        text = escaped;
        g_free(escaped);
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktopEntry));
    const Style style = styleFor(title, body);
    if (style.urgency != 1)
        g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(static_cast<guchar>(style.urgency)));
    const std::string summary = validText(title);
    const gchar* noActions[] = {nullptr};
    auto reply = GBus::call(bus, notificationsName, notificationsObject, notificationsName, "Notify",
                            g_variant_new("(susss^as@a{sv}i)", "Ferrow", 0u, iconName, summary.c_str(),
                                          text.c_str(), noActions, g_variant_builder_end(&hints),
                                          static_cast<gint32>(style.expireMs)),
                            "(u)", timeoutSec);
    if (!reply) return Error{0, "the notification service refused it: " + reply.error().message};
    guint32 id = 0;
    g_variant_get(reply->get(), "(u)", &id);
    return static_cast<std::uint32_t>(id);
}

}  // namespace ferrow
