/*
 * Plays the UDisks2 and notification services on a D-Bus bus, so that code under test can talk to
 * them without the real ones. A shared base connects, claims the name and runs a GLib main loop on
 * its own thread, where incoming calls are handled; the derived classes register their objects
 * through setUp(). Tests work from other threads: they change the state, queue refusals and read
 * back the recorded calls, with lock_ guarding what both sides touch. Signals are emitted after
 * lock_ is released.
 */
#include "support/StandInDiskService.hpp"

#include <gio/gio.h>

#include <future>
#include <thread>

namespace ferrow::test {

namespace {

// GDBus checks incoming calls against these descriptions, which is why the handlers can unpack
// arguments with fixed formats. A method added here needs a branch in the disk service's method().
// Block and Partition are not described, because their properties are only handed out as data by
// GetManagedObjects and InterfacesAdded.
constexpr const char* udisksXML = R"(<node>
  <interface name="org.freedesktop.DBus.ObjectManager">
    <method name="GetManagedObjects"><arg type="a{oa{sa{sv}}}" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.UDisks2.Manager">
    <property name="Version" type="s" access="read"/>
  </interface>
  <interface name="org.freedesktop.UDisks2.Filesystem">
    <method name="Mount"><arg type="a{sv}" direction="in"/><arg type="s" direction="out"/></method>
    <method name="Unmount"><arg type="a{sv}" direction="in"/></method>
    <method name="SetLabel"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.UDisks2.Drive">
    <method name="PowerOff"><arg type="a{sv}" direction="in"/></method>
  </interface>
</node>)";

// The input types of Notify, read in order, are the format string its handler unpacks with; change
// the two together.
constexpr const char* notificationsXML = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
  </interface>
</node>)";

// The parsed interface descriptions, kept for the life of the program and
// given back at its end.
struct ParsedNodes {
    std::mutex lock;
    // Keyed by the address of the XML constant, not by its text.
    std::map<const char*, GDBusNodeInfo*> nodes;
    ~ParsedNodes() {
        for (auto& [xml, info] : nodes) g_dbus_node_info_unref(info);
    }
};

// Parses a description on first use and returns the cached one afterwards. The lock is needed
// because services start on threads of their own and may ask at the same time. The result belongs
// to the cache; callers must not unref it.
GDBusNodeInfo* parsed(const char* xml) {
    static ParsedNodes cache;
    std::lock_guard<std::mutex> g(cache.lock);
    auto& info = cache.nodes[xml];
    if (!info) info = g_dbus_node_info_new_for_xml(xml, nullptr);
    return info;
}

GDBusInterfaceInfo* interfaceInfo(const char* xml, const char* name) {
    return g_dbus_node_info_lookup_interface(parsed(xml), name);
}

// Turns an a{sv} dictionary into text a test can compare. Values are in GVariant's text form
// without type annotations: a boolean gives true, while a string keeps its quotes, as in 'ro'. A
// null or differently typed argument gives an empty map.
std::map<std::string, std::string> printedOptions(GVariant* dict) {
    std::map<std::string, std::string> out;
    if (!dict || !g_variant_is_of_type(dict, G_VARIANT_TYPE("a{sv}"))) return out;
    GVariantIter it;
    g_variant_iter_init(&it, dict);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // The key is borrowed from the dictionary, but the value is a new reference on each round and
    // must be released.
    while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
        gchar* text = g_variant_print(value, FALSE);
        out[key] = text;
        g_free(text);
        g_variant_unref(value);
    }
    return out;
}

// Gives an "ay" that includes the closing zero byte, the form in which UDisks2 passes device and
// mount paths.
GVariant* bytestring(const std::string& s) { return g_variant_new_bytestring(s.c_str()); }

}  // namespace

// What one running service needs: a private GLib context, the loop on it and the thread that runs
// the loop. The thread uses both others, so stop() joins it before letting them go.
struct StandInBusService::Loop {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::jthread thread;
};

StandInBusService::~StandInBusService() { stop(); }

void StandInBusService::stop() {
    // True before start() and after an earlier stop(), so the derived and the base destructor can
    // both call it.
    if (!loop_) return;
    // Quit from inside the loop: a quit asked before it runs would be lost.
    GSource* quit = g_idle_source_new();
    // Runs once, on the loop's thread. If the connection failed, that thread has already returned;
    // the source then never fires and goes away with the context.
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_->loop, nullptr);
    // Attaching wakes the context when it is waiting in another thread. The context takes its own
    // reference, so ours can be dropped right after.
    g_source_attach(quit, loop_->context);
    g_source_unref(quit);
    if (loop_->thread.joinable()) loop_->thread.join();
    g_main_loop_unref(loop_->loop);
    g_main_context_unref(loop_->context);
    loop_.reset();
}

// Connects, registers and claims the name on the new thread, and returns once that has succeeded
// or failed. A failure does not throw: its text is left in error_ and started_ stays false.
void StandInBusService::start(const std::string& address, const std::string& name) {
    loop_ = std::make_unique<Loop>();
    loop_->context = g_main_context_new();
    loop_->loop = g_main_loop_new(loop_->context, FALSE);
    // Lives on this stack frame and is captured by reference. The thread has to set it on each way
    // through, or the get() below would wait forever.
    std::promise<std::string> ready;
    auto outcome = ready.get_future();
    loop_->thread = std::jthread([this, address, name, &ready] {
        // GDBus delivers calls to the context that was the thread's default when an object was
        // registered. This must therefore come before setUp(), or the handlers would not run in
        // this loop.
        g_main_context_push_thread_default(loop_->context);
        GError* error = nullptr;
        // A connection of its own rather than the process-wide shared one, so that several
        // services and the code under test stay separate clients of the bus.
        GDBusConnection* c = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!c) {
            ready.set_value(error ? error->message : "no connection");
            if (error) g_error_free(error);
            g_main_context_pop_thread_default(loop_->context);
            return;
        }
        // The bus going away must not end the test process.
        g_dbus_connection_set_exit_on_close(c, FALSE);
        // setUp() reads connection_, so it is stored first.
        connection_ = c;
        // Objects are registered before the name is requested, so a client that sees the name
        // appear already finds them.
        setUp();
        GVariant* reply = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (!reply) {
            ready.set_value(error ? error->message : "the name was not granted");
            if (error) g_error_free(error);
        } else {
            g_variant_unref(reply);
            ready.set_value({});
        }
        // Also reached when the name was refused: the connection then stays open until stop()
        // quits the loop.
        g_main_loop_run(loop_->loop);
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
        // Dispatches what closing the connection left ready, without blocking, while this context
        // is still the thread's default.
        while (g_main_context_iteration(loop_->context, FALSE)) {
        }
        g_main_context_pop_thread_default(loop_->context);
    });
    // Waits for the thread's report; an empty text means success.
    error_ = outcome.get();
    started_ = error_.empty();
}

// Returns a copy, so the caller can walk it while new calls are being recorded.
std::vector<StandInBusService::Call> StandInBusService::calls() const {
    std::lock_guard<std::mutex> g(lock_);
    return calls_;
}

// Refusals queue up per method and are used first in, first out. Two queued for "Mount" refuse the
// next two Mount calls, and the third is handled normally.
void StandInBusService::refuseNext(const std::string& method, Refusal refusal) {
    std::lock_guard<std::mutex> g(lock_);
    refusals_[method].push_back(std::move(refusal));
}

// Takes the oldest refusal out of the queue, so each one serves a single call.
std::optional<StandInBusService::Refusal> StandInBusService::takeRefusal(const std::string& method) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = refusals_.find(method);
    if (it == refusals_.end() || it->second.empty()) return std::nullopt;
    Refusal r = it->second.front();
    it->second.erase(it->second.begin());
    return r;
}

void StandInBusService::record(Call call) {
    std::lock_guard<std::mutex> g(lock_);
    calls_.push_back(std::move(call));
}

// ---- the disk service ----

struct StandInDiskService::Handlers {
    // Builds the interface dictionary of one volume, used both for GetManagedObjects and for
    // InterfacesAdded, so the two agree. It takes no lock itself: its callers hold lock_, which
    // cannot be locked twice.
    static GVariant* blockInterfaces(const StandInDiskService& s, const Volume& v) {
        GVariantBuilder ifaces;
        g_variant_builder_init(&ifaces, G_VARIANT_TYPE("a{sa{sv}}"));
        GVariantBuilder block;
        g_variant_builder_init(&block, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&block, "{sv}", "Device", bytestring("/dev/" + v.name));
        g_variant_builder_add(&block, "{sv}", "IdType", g_variant_new_string(v.fsType.c_str()));
        g_variant_builder_add(&block, "{sv}", "IdVersion", g_variant_new_string(v.fsVersion.c_str()));
        g_variant_builder_add(&block, "{sv}", "IdLabel", g_variant_new_string(v.label.c_str()));
        g_variant_builder_add(&block, "{sv}", "IdUUID", g_variant_new_string(v.uuid.c_str()));
        g_variant_builder_add(&block, "{sv}", "Size", g_variant_new_uint64(v.size));
        g_variant_builder_add(&block, "{sv}", "ReadOnly", g_variant_new_boolean(FALSE));
        g_variant_builder_add(&block, "{sv}", "IdUsage", g_variant_new_string(v.fileSystem ? "filesystem" : ""));
        // One flag drives both hints: removable media is marked for automatic handling, anything
        // else as a system device.
        g_variant_builder_add(&block, "{sv}", "HintAuto", g_variant_new_boolean(v.removableMedia));
        g_variant_builder_add(&block, "{sv}", "HintSystem", g_variant_new_boolean(!v.removableMedia));
        g_variant_builder_add(&block, "{sv}", "HintIgnore", g_variant_new_boolean(FALSE));
        // An object path cannot be empty; "/" is how UDisks2 says there is no drive.
        const std::string drive = v.drive.empty() ? "/" : driveObject(v.drive);
        g_variant_builder_add(&block, "{sv}", "Drive", g_variant_new_object_path(drive.c_str()));
        g_variant_builder_add(&ifaces, "{s@a{sv}}", "org.freedesktop.UDisks2.Block", g_variant_builder_end(&block));
        // A volume without a file system lacks this interface altogether, rather than showing one
        // with no mount points.
        if (v.fileSystem) {
            GVariantBuilder fs;
            g_variant_builder_init(&fs, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&fs, "{sv}", "MountPoints", mountPoints(v));
            g_variant_builder_add(&ifaces, "{s@a{sv}}", "org.freedesktop.UDisks2.Filesystem",
                                  g_variant_builder_end(&fs));
        }
        if (!v.table.empty()) {
            GVariantBuilder part;
            g_variant_builder_init(&part, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&part, "{sv}", "Table", g_variant_new_object_path(blockObject(v.table).c_str()));
            g_variant_builder_add(&ifaces, "{s@a{sv}}", "org.freedesktop.UDisks2.Partition",
                                  g_variant_builder_end(&part));
        }
        (void)s;
        return g_variant_builder_end(&ifaces);
    }

    // An empty array means not mounted. Used for the full listing and for the change signal, so a
    // client sees the same form in both.
    static GVariant* mountPoints(const Volume& v) {
        GVariantBuilder points;
        g_variant_builder_init(&points, G_VARIANT_TYPE("aay"));
        if (!v.mountPoint.empty()) g_variant_builder_add(&points, "@ay", bytestring(v.mountPoint));
        return g_variant_builder_end(&points);
    }

    // Like blockInterfaces(), for a drive. The single removable flag is reported as both Removable
    // and MediaRemovable.
    static GVariant* driveInterfaces(const Drive& d) {
        GVariantBuilder ifaces;
        g_variant_builder_init(&ifaces, G_VARIANT_TYPE("a{sa{sv}}"));
        GVariantBuilder p;
        g_variant_builder_init(&p, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&p, "{sv}", "Vendor", g_variant_new_string(d.vendor.c_str()));
        g_variant_builder_add(&p, "{sv}", "Model", g_variant_new_string(d.model.c_str()));
        g_variant_builder_add(&p, "{sv}", "ConnectionBus", g_variant_new_string(d.connectionBus.c_str()));
        g_variant_builder_add(&p, "{sv}", "Removable", g_variant_new_boolean(d.removable));
        g_variant_builder_add(&p, "{sv}", "MediaRemovable", g_variant_new_boolean(d.removable));
        g_variant_builder_add(&p, "{sv}", "CanPowerOff", g_variant_new_boolean(d.canPowerOff));
        g_variant_builder_add(&p, "{sv}", "RotationRate", g_variant_new_int32(d.rotationRate));
        g_variant_builder_add(&p, "{sv}", "Size", g_variant_new_uint64(d.size));
        g_variant_builder_add(&ifaces, "{s@a{sv}}", "org.freedesktop.UDisks2.Drive", g_variant_builder_end(&p));
        return g_variant_builder_end(&ifaces);
    }

    // Handles the method calls of every registered disk object, on the loop's thread. Apart from
    // GetManagedObjects, a call is recorded, then refused if a refusal is queued, and otherwise
    // applied to the volume named by the object path. Each path must answer the invocation exactly
    // once, since answering gives it up.
    static void method(GDBusConnection*, const gchar*, const gchar* object, const gchar* interface,
                       const gchar* name, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* s = static_cast<StandInDiskService*>(data);
        const std::string method = name;
        if (method == "GetManagedObjects") {
            GVariantBuilder all;
            g_variant_builder_init(&all, G_VARIANT_TYPE("a{oa{sa{sv}}}"));
            {
                // One lock over both loops makes the listing a single moment's state of volumes
                // and drives.
                std::lock_guard<std::mutex> g(s->lock_);
                for (const auto& [n, v] : s->volumes_)
                    g_variant_builder_add(&all, "{o@a{sa{sv}}}", blockObject(n).c_str(), blockInterfaces(*s, v));
                for (const auto& [n, d] : s->drives_)
                    g_variant_builder_add(&all, "{o@a{sa{sv}}}", driveObject(n).c_str(), driveInterfaces(d));
            }
            // The listing is neither recorded nor open to refusal, so calls() holds only the
            // actions a client asked for.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a{oa{sa{sv}}})", g_variant_builder_end(&all)));
            return;
        }
        Call call{object, method, {}, {}};
        GVariant* options = nullptr;
        if (method == "SetLabel") {
            const gchar* label = nullptr;
            // SetLabel has the label in front of the options. The label is borrowed from
            // parameters, while options is a new reference, released below.
            g_variant_get(parameters, "(&s@a{sv})", &label, &options);
            call.args.push_back(label);
        } else {
            g_variant_get(parameters, "(@a{sv})", &options);
        }
        call.options = printedOptions(options);
        if (options) g_variant_unref(options);
        // Recorded before the refusal check, so calls() also shows refused attempts.
        s->record(call);
        if (auto refusal = s->takeRefusal(method)) {
            g_dbus_method_invocation_return_dbus_error(invocation, refusal->errorName.c_str(), refusal->message.c_str());
            return;
        }
        (void)interface;
        const std::string prefix = "/org/freedesktop/UDisks2/block_devices/";
        const std::string objectPath = object;
        // Answered before the volume lookup, because its object is a drive. The drive stays
        // listed; the recorded call is the only trace.
        if (method == "PowerOff") {
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        // A path ending in "block_devices/sdb1" gives "sdb1". Any other path gives an empty name,
        // which normally matches no volume and ends in "No such device".
        const std::string vname = objectPath.rfind(prefix, 0) == 0 ? objectPath.substr(prefix.size()) : std::string();
        // A copy of the changed volume, so that the hook and the signal below can run without
        // lock_. A hook that calls volume() would otherwise deadlock.
        std::optional<Volume> changed;
        std::string answer;
        {
            std::lock_guard<std::mutex> g(s->lock_);
            auto it = s->volumes_.find(vname);
            if (it == s->volumes_.end()) {
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.UDisks2.Error.Failed",
                                                           "No such device");
                return;
            }
            Volume& v = it->second;
            if (method == "SetLabel") {
                // No signal goes out for a new label; it shows in the next listing and in the
                // folder name of the next Mount.
                v.label = call.args.front();
            } else if (method == "Unmount") {
                if (v.mountPoint.empty()) {
                    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.UDisks2.Error.NotMounted",
                                                               ("Device /dev/" + v.name + " is not mounted").c_str());
                    return;
                }
                v.mountPoint.clear();
                changed = v;
            } else if (method == "Mount") {
                if (!v.mountPoint.empty()) {
                    g_dbus_method_invocation_return_dbus_error(
                        invocation, "org.freedesktop.UDisks2.Error.AlreadyMounted",
                        ("Device /dev/" + v.name + " is already mounted at `" + v.mountPoint + "'.").c_str());
                    return;
                }
                // With mountRoot "/media/t" and label "STICK" this is "/media/t/STICK"; a volume
                // without a label uses its uuid instead.
                v.mountPoint = v.mountRoot + "/" + (v.label.empty() ? v.uuid : v.label);
                answer = v.mountPoint;
                changed = v;
            }
        }
        // The hook runs first, then the signal, then the reply. By the time the client hears of
        // the change, the hook has done its work, and the signal is sent ahead of the reply on the
        // same connection.
        if (changed) {
            if (s->onMountChange) s->onMountChange(*changed);
            s->announceMount(*changed);
        }
        // The reply must match the XML: Mount returns the path, the others return nothing.
        if (method == "Mount") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", answer.c_str()));
        } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    // Version is the one property udisksXML declares.
    static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                              gpointer) {
        if (std::string_view(name) == "Version") return g_variant_new_string("2.9.4");
        return nullptr;
    }

    static const GDBusInterfaceVTable* vtable() {
        // The slots are method call, property read and property write; the last is empty as
        // nothing here is writable.
        static const GDBusInterfaceVTable v = {method, property, nullptr, {}};
        return &v;
    }

    // Reports no children: an empty, null-terminated list that GDBus frees. Volumes and drives are
    // still reachable, because the subtrees are registered with the flag that dispatches to nodes
    // not listed here.
    static gchar** enumerate(GDBusConnection*, const gchar*, const gchar*, gpointer) {
        return g_new0(gchar*, 1);
    }

    // Offers Filesystem on any path below block_devices, whether or not such a volume exists;
    // method() sorts that out. The list ends with null, and GDBus releases one reference per
    // entry, hence the extra ref on the cached description.
    static GDBusInterfaceInfo** introspectBlock(GDBusConnection*, const gchar*, const gchar*, const gchar*, gpointer) {
        GDBusInterfaceInfo** out = g_new0(GDBusInterfaceInfo*, 2);
        out[0] = g_dbus_interface_info_ref(interfaceInfo(udisksXML, "org.freedesktop.UDisks2.Filesystem"));
        return out;
    }

    // The same for paths below drives, with the Drive interface.
    static GDBusInterfaceInfo** introspectDrive(GDBusConnection*, const gchar*, const gchar*, const gchar*, gpointer) {
        GDBusInterfaceInfo** out = g_new0(GDBusInterfaceInfo*, 2);
        out[0] = g_dbus_interface_info_ref(interfaceInfo(udisksXML, "org.freedesktop.UDisks2.Drive"));
        return out;
    }

    // Passes the service on as user data, which method() casts back.
    static const GDBusInterfaceVTable* dispatch(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                                const gchar*, gpointer* out, gpointer data) {
        *out = data;
        return vtable();
    }
};

StandInDiskService::StandInDiskService(const std::string& busAddress) {
    // Started here and not by the base, since start() calls setUp(), which needs this class's part
    // to exist.
    start(busAddress, "org.freedesktop.UDisks2");
}

// Ends the loop's thread while the volumes and drives still exist; the base destructor would come
// too late, as its handlers use them.
StandInDiskService::~StandInDiskService() { stop(); }

// The name becomes an element of a D-Bus object path, so it may hold only letters, digits and
// underscores, like "sdb1".
std::string StandInDiskService::blockObject(const std::string& name) {
    return "/org/freedesktop/UDisks2/block_devices/" + name;
}

std::string StandInDiskService::driveObject(const std::string& name) { return "/org/freedesktop/UDisks2/drives/" + name; }

// Called by start() on the loop's thread. The manager objects have fixed paths; volumes and drives
// are served as subtrees, so they can come and go without being registered one by one.
void StandInDiskService::setUp() {
    auto* c = static_cast<GDBusConnection*>(connection_);
    g_dbus_connection_register_object(c, "/org/freedesktop/UDisks2",
                                      interfaceInfo(udisksXML, "org.freedesktop.DBus.ObjectManager"),
                                      Handlers::vtable(), this, nullptr, nullptr);
    g_dbus_connection_register_object(c, "/org/freedesktop/UDisks2/Manager",
                                      interfaceInfo(udisksXML, "org.freedesktop.UDisks2.Manager"), Handlers::vtable(),
                                      this, nullptr, nullptr);
    static const GDBusSubtreeVTable blocks = {Handlers::enumerate, Handlers::introspectBlock, Handlers::dispatch, {}};
    static const GDBusSubtreeVTable drives = {Handlers::enumerate, Handlers::introspectDrive, Handlers::dispatch, {}};
    g_dbus_connection_register_subtree(c, "/org/freedesktop/UDisks2/block_devices", &blocks,
                                       G_DBUS_SUBTREE_FLAGS_DISPATCH_TO_UNENUMERATED_NODES, this, nullptr, nullptr);
    g_dbus_connection_register_subtree(c, "/org/freedesktop/UDisks2/drives", &drives,
                                       G_DBUS_SUBTREE_FLAGS_DISPATCH_TO_UNENUMERATED_NODES, this, nullptr, nullptr);
}

// Sends no signal, so a client learns of the drive from its next listing. Add it before the
// volumes that refer to it. An existing drive of that name is replaced.
void StandInDiskService::addDrive(const std::string& name, Drive drive) {
    std::lock_guard<std::mutex> g(lock_);
    drives_[name] = std::move(drive);
}

// Stores the volume, replacing one of the same name, and announces it to clients that are already
// listening. The dictionary is built under the lock, but sent after it.
void StandInDiskService::addVolume(Volume volume) {
    GVariant* ifaces = nullptr;
    const std::string object = blockObject(volume.name);
    {
        std::lock_guard<std::mutex> g(lock_);
        volumes_[volume.name] = volume;
        ifaces = Handlers::blockInterfaces(*this, volume);
    }
    // A null destination broadcasts the signal. The message takes over the floating dictionary, so
    // there is nothing to release here.
    g_dbus_connection_emit_signal(static_cast<GDBusConnection*>(connection_), nullptr, "/org/freedesktop/UDisks2",
                                  "org.freedesktop.DBus.ObjectManager", "InterfacesAdded",
                                  g_variant_new("(o@a{sa{sv}})", object.c_str(), ifaces), nullptr);
}

// Works from the volume it is given and does not lock, so callers pass a copy taken under lock_.
void StandInDiskService::announceMount(const Volume& v) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "MountPoints", Handlers::mountPoints(v));
    // The signal's last argument lists properties that changed without a value being sent; here
    // there are none.
    const gchar* none[] = {nullptr};
    g_dbus_connection_emit_signal(static_cast<GDBusConnection*>(connection_), nullptr, blockObject(v.name).c_str(),
                                  "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                  g_variant_new("(s@a{sv}^as)", "org.freedesktop.UDisks2.Filesystem",
                                                g_variant_builder_end(&changed), none),
                                  nullptr);
}

// Mounts or unmounts as if someone else had done it: the signal goes out, but no call is recorded
// and onMountChange is not run. An empty mountPoint means unmounted; an unknown name is ignored.
void StandInDiskService::setMountPoint(const std::string& name, const std::string& mountPoint) {
    Volume v;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = volumes_.find(name);
        if (it == volumes_.end()) return;
        it->second.mountPoint = mountPoint;
        v = it->second;
    }
    announceMount(v);
}

// Takes the volume away as if it had been unplugged, mounted or not. The signal is sent even when
// the name was unknown.
void StandInDiskService::removeVolume(const std::string& name) {
    {
        std::lock_guard<std::mutex> g(lock_);
        volumes_.erase(name);
    }
    const gchar* gone[] = {"org.freedesktop.UDisks2.Block", "org.freedesktop.UDisks2.Filesystem", nullptr};
    g_dbus_connection_emit_signal(static_cast<GDBusConnection*>(connection_), nullptr, "/org/freedesktop/UDisks2",
                                  "org.freedesktop.DBus.ObjectManager", "InterfacesRemoved",
                                  g_variant_new("(o^as)", blockObject(name).c_str(), gone), nullptr);
}

// Returns a copy of the present state, or nothing for an unknown name.
std::optional<StandInDiskService::Volume> StandInDiskService::volume(const std::string& name) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = volumes_.find(name);
    if (it == volumes_.end()) return std::nullopt;
    return it->second;
}

// ---- the notification service ----

struct StandInNotifications::Handlers {
    // Handles both methods of the notification object. Notify is recorded, then refused if a
    // refusal is queued, and otherwise given an id under which its actions are kept.
    static void method(GDBusConnection*, const gchar*, const gchar* object, const gchar*, const gchar* name,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* s = static_cast<StandInNotifications*>(data);
        const std::string method = name;
        if (method == "GetCapabilities") {
            // These pointers borrow from capabilities_, and building the reply copies the strings.
            std::vector<const gchar*> caps;
            for (const auto& c : s->capabilities_) caps.push_back(c.c_str());
            caps.push_back(nullptr);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps.data()));
            return;
        }
        const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        guint32 replaces = 0;
        gint32 timeout = 0;
        GVariant* actions = nullptr;
        GVariant* hints = nullptr;
        // The "&s" strings are borrowed from parameters; the two "@" values are new references,
        // released below once they have been read.
        g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                      &timeout);
        // The recorded arguments are app, replaces, icon, summary, body and timeout, with numbers
        // as text. Actions are left out; tests get them from actionsOf().
        Call call{object, method, {app, std::to_string(replaces), icon, summary, body, std::to_string(timeout)},
                  printedOptions(hints)};
        // Kept as the flat list the client sent, in which action keys and their labels alternate.
        std::vector<std::string> actionList;
        for (gsize i = 0; i < g_variant_n_children(actions); ++i) {
            GVariant* one = g_variant_get_child_value(actions, i);
            actionList.emplace_back(g_variant_get_string(one, nullptr));
            g_variant_unref(one);
        }
        g_variant_unref(actions);
        g_variant_unref(hints);
        s->record(call);
        // A refused notification takes no id and leaves the stored actions alone.
        if (auto refusal = s->takeRefusal(method)) {
            g_dbus_method_invocation_return_dbus_error(invocation, refusal->errorName.c_str(), refusal->message.c_str());
            return;
        }
        // With replaces 7 and 7 known, the answer is 7 and its actions are overwritten. With
        // replaces 0 or an unknown id, the next new id is used.
        std::uint32_t id = 0;
        {
            std::lock_guard<std::mutex> g(s->lock_);
            // As the desktop does: a notification still shown is replaced
            // in place and keeps its id.
            id = replaces != 0 && s->actions_.count(replaces) ? replaces : s->nextId_++;
            s->actions_[id] = std::move(actionList);
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    }

    static const GDBusInterfaceVTable* vtable() {
        static const GDBusInterfaceVTable v = {method, nullptr, nullptr, {}};
        return &v;
    }
};

StandInNotifications::StandInNotifications(const std::string& busAddress, std::vector<std::string> capabilities)
    : capabilities_(std::move(capabilities)) {
    // capabilities_ is filled by now, before a client can ask for it.
    start(busAddress, "org.freedesktop.Notifications");
}

// Stops the thread before the members its handler reads are destroyed.
StandInNotifications::~StandInNotifications() { stop(); }

// An unknown id gives an empty list, just like a notification without actions.
std::vector<std::string> StandInNotifications::actionsOf(std::uint32_t id) const {
    std::lock_guard<std::mutex> g(lock_);
    const auto it = actions_.find(id);
    return it == actions_.end() ? std::vector<std::string>{} : it->second;
}

// The newest id handed out; a replacement in place does not move it.
std::uint32_t StandInNotifications::lastId() const {
    std::lock_guard<std::mutex> g(lock_);
    return nextId_ - 1;
}

// Acts as the user choosing an action. The id and the action are not checked against what was
// shown, so a test can also send unknown ones.
void StandInNotifications::invoke(std::uint32_t id, const std::string& action) {
    g_dbus_connection_emit_signal(static_cast<GDBusConnection*>(connection_), nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, action.c_str()), nullptr);
    // Returns only once the signal has been written to the bus.
    g_dbus_connection_flush_sync(static_cast<GDBusConnection*>(connection_), nullptr, nullptr);
}

// Reason 2 stands for "dismissed by the user" in the desktop notification specification.
void StandInNotifications::close(std::uint32_t id) {
    g_dbus_connection_emit_signal(static_cast<GDBusConnection*>(connection_), nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "NotificationClosed", g_variant_new("(uu)", id, 2u),
                                  nullptr);
    g_dbus_connection_flush_sync(static_cast<GDBusConnection*>(connection_), nullptr, nullptr);
}

// A single object with a fixed path, so no subtree is needed.
void StandInNotifications::setUp() {
    g_dbus_connection_register_object(static_cast<GDBusConnection*>(connection_), "/org/freedesktop/Notifications",
                                      interfaceInfo(notificationsXML, "org.freedesktop.Notifications"),
                                      Handlers::vtable(), this, nullptr, nullptr);
}

}  // namespace ferrow::test
