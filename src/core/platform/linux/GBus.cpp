/*
 * Wraps GDBus's blocking functions and variant lookups, so that callers handle results and owning
 * pointers instead of GError and reference counts. Connections and calls both turn a failure into
 * readable text through the same function. The dictionary readers share one lookup and release
 * what it returns. For them a missing key or an unexpected type is no error but yields the
 * fallback, or an empty string.
 */
#include "platform/linux/GBus.hpp"

#include <cstdint>

namespace ferrow::GBus {

namespace {

struct ErrorFree {
    void operator()(GError* e) const {
        if (e) g_error_free(e);
    }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

int milliseconds(double seconds) {
    if (seconds <= 0) return 1;
    if (seconds > 3600) return 3600 * 1000;
    return static_cast<int>(seconds * 1000);
}

// Accepts a value of any type, so each reader checks the type itself. The caller owns the returned
// reference.
GVariant* lookup(GVariant* dict, const char* key) {
    if (!dict || !g_variant_is_of_type(dict, G_VARIANT_TYPE("a{sv}"))) return nullptr;
    return g_variant_lookup_value(dict, key, nullptr);
}

}  // namespace

std::string message(const GError* error) {
    if (!error) return "unknown error";
    // Stripping changes the message in place, so it is done on a copy.
    // "GDBus.Error:org.example.Failed: busy" becomes "busy".
    GError* copy = g_error_copy(error);
    if (g_dbus_error_is_remote_error(copy)) g_dbus_error_strip_remote_error(copy);
    std::string text = copy->message ? copy->message : "";
    g_error_free(copy);
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_TIMED_OUT) text = "no answer in time";
    return text.empty() ? std::string("unknown error") : text;
}

Result<ConnectionPtr> open(GBusType type, const std::string& address) {
    GError* raw = nullptr;
    std::string where = address;
    if (where.empty()) {
        gchar* a = g_dbus_address_get_for_bus_sync(type, nullptr, &raw);
        if (!a) {
            ErrorPtr e(raw);
            return Error{0, message(e.get())};
        }
        where = a;
        g_free(a);
    }
    // The message bus flag makes GDBus register with the bus while connecting. Without that, no
    // service could be called by name.
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        where.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw);
    if (!c) {
        ErrorPtr e(raw);
        return Error{0, message(e.get())};
    }
    // Losing the bus must leave the process running, so that a holder can notice the closed
    // connection and open another.
    g_dbus_connection_set_exit_on_close(c, FALSE);
    return ConnectionPtr(c);
}

Result<VariantPtr> call(GDBusConnection* bus, const char* destination, const char* object, const char* interface,
                        const char* method, GVariant* parameters, const char* replyType, double timeoutSec) {
    if (!bus) {
        // `call` promises to consume floating parameters, so they are taken over and freed even
        // when nothing is sent. Parameters that are not floating stay with the caller.
        if (parameters && g_variant_is_floating(parameters)) g_variant_unref(g_variant_ref_sink(parameters));
        return Error{0, "no bus connection"};
    }
    GError* raw = nullptr;
    // A reply that does not match `replyType` comes back as an error, so callers that name a type
    // can unpack the reply without checking it. Null accepts any reply.
    GVariant* reply = g_dbus_connection_call_sync(bus, destination, object, interface, method, parameters,
                                                  replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, milliseconds(timeoutSec), nullptr, &raw);
    if (!reply) {
        ErrorPtr e(raw);
        return Error{0, message(e.get())};
    }
    return VariantPtr(reply);
}

std::string bytes(GVariant* ay) {
    if (!ay || !g_variant_is_of_type(ay, G_VARIANT_TYPE_BYTESTRING)) return {};
    gsize n = 0;
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(ay, &n, 1));
    // An empty array may come with a null pointer. Only zero bytes at the end are removed next, so
    // "/dev/sda" plus its terminator gives 8 characters.
    std::string s(data ? data : "", data ? n : 0);
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

std::string text(GVariant* dict, const char* key) {
    VariantPtr v(lookup(dict, key));
    if (!v) return {};
    // Covers labels as well as links to other objects. Anything else goes to `bytes`, which gives
    // an empty string unless it is a byte string.
    if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v.get(), G_VARIANT_TYPE_OBJECT_PATH))
        return g_variant_get_string(v.get(), nullptr);
    return bytes(v.get());
}

bool flag(GVariant* dict, const char* key, bool fallback) {
    VariantPtr v(lookup(dict, key));
    if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_BOOLEAN)) return fallback;
    return g_variant_get_boolean(v.get()) != FALSE;
}

std::uint64_t number(GVariant* dict, const char* key, std::uint64_t fallback) {
    VariantPtr v(lookup(dict, key));
    if (!v) return fallback;
    if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_UINT64)) return g_variant_get_uint64(v.get());
    if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(v.get());
    if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_INT64)) {
        const gint64 n = g_variant_get_int64(v.get());
        // A plain cast would turn -1 into 18446744073709551615, so negative values give the
        // fallback.
        return n < 0 ? fallback : static_cast<std::uint64_t>(n);
    }
    if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_INT32)) {
        const gint32 n = g_variant_get_int32(v.get());
        return n < 0 ? fallback : static_cast<std::uint64_t>(n);
    }
    return fallback;
}

// Unlike `number`, this does not accept unsigned 64-bit values, which might not fit, and gives the
// fallback for them.
std::int64_t signedNumber(GVariant* dict, const char* key, std::int64_t fallback) {
    VariantPtr v(lookup(dict, key));
    if (!v) return fallback;
    if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_INT32)) return g_variant_get_int32(v.get());
    if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_INT64)) return g_variant_get_int64(v.get());
    if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(v.get());
    return fallback;
}

}  // namespace ferrow::GBus
