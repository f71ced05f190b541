#pragma once
// The small part of GDBus the Linux services share: a connection to the
// system or session bus (or to a bus at a given address), one method call
// bounded in time, and the service's error message without the bus's error
// name.

#include <gio/gio.h>

#include <memory>
#include <string>

#include "foundation/Result.hpp"

namespace ferrow::GBus {

struct ObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
struct VariantUnref {
    void operator()(GVariant* v) const {
        if (v) g_variant_unref(v);
    }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// A connection of its own (never GLib's shared one, which ends the process
// when the bus goes away) to `address`, or to the bus of `type` when the
// address is empty.
[[nodiscard]] Result<ConnectionPtr> open(GBusType type, const std::string& address);

// One call; `parameters` is consumed when floating. The reply, or the
// service's own error text.
[[nodiscard]] Result<VariantPtr> call(GDBusConnection* bus, const char* destination, const char* object,
                                      const char* interface, const char* method, GVariant* parameters,
                                      const char* replyType, double timeoutSec);

// The text of a GError with the remote error name taken off.
std::string message(const GError* error);

// A string, boolean or number from an a{sv} dictionary; the fallback when it
// is missing or of another type. Byte strings ("ay", as the disk service
// gives device names and mount points) read as text.
std::string text(GVariant* dict, const char* key);
bool flag(GVariant* dict, const char* key, bool fallback = false);
std::uint64_t number(GVariant* dict, const char* key, std::uint64_t fallback = 0);
std::int64_t signedNumber(GVariant* dict, const char* key, std::int64_t fallback);

// A byte string ("ay", nul-terminated or not) as text.
std::string bytes(GVariant* ay);

}  // namespace ferrow::GBus
