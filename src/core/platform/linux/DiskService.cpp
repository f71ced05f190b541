/*
 * Talks to UDisks2 over the system bus: it lists block devices and drives, carries out mount,
 * unmount, rename and power-off requests, and reports changes. The requests share one connection
 * that is opened when first needed, and each blocks its caller until a reply or a time limit. A
 * snapshot turns a single reply into plain volume and drive records linked by object path, and
 * those paths are what the action methods take. A watch stands apart, with its own connection,
 * thread and main loop. Its callback runs on that thread and gets no details, so a listener has to
 * take a new snapshot to learn what changed.
 */
#include "platform/DiskService.hpp"

#include <future>
#include <mutex>
#include <thread>

#include "foundation/ThreadName.hpp"
#include "platform/linux/GBus.hpp"

namespace ferrow {

namespace {

constexpr const char* udisksName = "org.freedesktop.UDisks2";
constexpr const char* udisksRoot = "/org/freedesktop/UDisks2";
constexpr const char* blockInterface = "org.freedesktop.UDisks2.Block";
constexpr const char* filesystemInterface = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* partitionInterface = "org.freedesktop.UDisks2.Partition";
constexpr const char* driveInterface = "org.freedesktop.UDisks2.Drive";

// Every call says: never ask the user for a password.
GVariant* noInteraction() {
    // The result is floating, so the `@a{sv}` in a caller's g_variant_new takes it over and no
    // unref is needed.
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "auth.no_user_interaction", g_variant_new_boolean(TRUE));
    return g_variant_builder_end(&b);
}

std::vector<std::string> mountPointsOf(GVariant* filesystem) {
    std::vector<std::string> out;
    // Mount points come as byte strings because a Linux path need not be valid UTF-8. A missing
    // property gives an empty list, the same as a file system that is not mounted.
    GBus::VariantPtr points(g_variant_lookup_value(filesystem, "MountPoints", G_VARIANT_TYPE("aay")));
    if (!points) return out;
    const gsize n = g_variant_n_children(points.get());
    for (gsize i = 0; i < n; ++i) {
        // The child comes with a reference of its own, which has to be released on each pass.
        GBus::VariantPtr one(g_variant_get_child_value(points.get(), i));
        std::string p = GBus::bytes(one.get());
        if (!p.empty()) out.push_back(std::move(p));
    }
    return out;
}

// A D-Bus object path cannot be empty, so UDisks2 writes "/" for "no such object". That becomes an
// empty string here, while a real path is kept as it is.
std::string objectOrEmpty(const std::string& path) { return path == "/" ? std::string() : path; }

}  // namespace

// Reached through a pointer, so the const request methods can still open or replace the connection
// inside it.
struct DiskService::Connection {
    std::mutex lock;
    std::shared_ptr<GDBusConnection> bus;

    // The shared connection, opened on first use and again after the bus
    // closed it; each caller holds it for the length of its call.
    Result<std::shared_ptr<GDBusConnection>> get(const std::string& address) {
        // The lock also covers the opening, so two threads arriving together end up with one
        // connection, the second waiting for the first. It is released before the caller makes its
        // request, so requests themselves are not serialised by it.
        std::lock_guard<std::mutex> g(lock);
        // This drops only the reference held here. A caller still busy on the closed connection
        // keeps its own.
        if (bus && g_dbus_connection_is_closed(bus.get())) bus.reset();
        if (!bus) {
            auto opened = GBus::open(G_BUS_TYPE_SYSTEM, address);
            if (!opened) return Error{0, "the system bus cannot be reached: " + opened.error().message};
            // The custom deleter goes with the released pointer, since a GObject must be
            // unreferenced and not deleted.
            bus = std::shared_ptr<GDBusConnection>(opened->release(), GBus::ObjectUnref());
        }
        return bus;
    }
};

DiskService::DiskService(std::string busAddress)
    : address_(std::move(busAddress)), connection_(std::make_unique<Connection>()) {}

DiskService::~DiskService() = default;

std::shared_ptr<const DiskService> DiskService::shared() {
    // Built once on the first call, even when several threads call together. No bus connection is
    // opened until a request needs one.
    static const std::shared_ptr<const DiskService> shared = std::make_shared<const DiskService>();
    return shared;
}

bool DiskService::answers() const {
    auto bus = connection_->get(address_);
    if (!bus) return false;
    // Reading one small property is enough to show that the service replies, and it is cheaper
    // than listing the devices. The call may also make the bus start the service if it is not
    // running yet.
    auto reply = GBus::call(bus->get(), udisksName, "/org/freedesktop/UDisks2/Manager", "org.freedesktop.DBus.Properties",
                            "Get", g_variant_new("(ss)", "org.freedesktop.UDisks2.Manager", "Version"), "(v)", 5.0);
    return reply.ok();
}

// Mount points are compared as exact text, so "/media/a/" does not find "/media/a". The pointer
// leads into this snapshot's own list and must not outlive it, which also holds for the three
// lookups below.
const DiskVolume* DiskService::Snapshot::mountedAt(const std::string& mountPoint) const {
    for (const auto& v : volumes) {
        for (const auto& p : v.mountPoints) {
            if (p == mountPoint) return &v;
        }
    }
    return nullptr;
}

// Links are not resolved: only the path that the service gave as the device is found, not an alias
// for the same device.
const DiskVolume* DiskService::Snapshot::byDevice(const std::string& device) const {
    for (const auto& v : volumes) {
        if (v.device == device) return &v;
    }
    return nullptr;
}

const DiskVolume* DiskService::Snapshot::byObject(const std::string& object) const {
    for (const auto& v : volumes) {
        if (v.object == object) return &v;
    }
    return nullptr;
}

// Takes the `drive` value of a volume. That value is empty for a volume without a drive, and then
// the result is null.
const DiskDrive* DiskService::Snapshot::drive(const std::string& object) const {
    for (const auto& d : drives) {
        if (d.object == object) return &d;
    }
    return nullptr;
}

// Volumes and drives come from one reply, so the object paths that link them belong together. On
// failure the caller gets an error and no partial list.
Result<DiskService::Snapshot> DiskService::snapshot() const {
    auto bus = connection_->get(address_);
    if (!bus) return bus.error();
    auto reply = GBus::call(bus->get(), udisksName, udisksRoot, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr,
                            "(a{oa{sa{sv}}})", 10.0);
    if (!reply) return Error{0, "the disk service did not answer: " + reply.error().message};

    Snapshot out;
    // The reply is a tuple with one member, and that member is the dictionary of objects.
    GBus::VariantPtr objects(g_variant_get_child_value(reply->get(), 0));
    GVariantIter it;
    g_variant_iter_init(&it, objects.get());
    const gchar* path = nullptr;
    GVariant* interfaces = nullptr;
    // `&o` lends the path out of the reply, so it is copied into the records below. `@a{sa{sv}}`
    // hands over a new reference, which the first line of the loop puts under an owner.
    while (g_variant_iter_next(&it, "{&o@a{sa{sv}}}", &path, &interfaces)) {
        GBus::VariantPtr owned(interfaces);
        GBus::VariantPtr block(g_variant_lookup_value(interfaces, blockInterface, G_VARIANT_TYPE("a{sv}")));
        GBus::VariantPtr drive(g_variant_lookup_value(interfaces, driveInterface, G_VARIANT_TYPE("a{sv}")));
        // What an object is follows from the interfaces it carries. One with neither of the two,
        // such as the service's manager object, leaves no record.
        if (block) {
            DiskVolume v;
            v.object = path;
            v.device = GBus::text(block.get(), "Device");
            v.fsType = GBus::text(block.get(), "IdType");
            v.fsVersion = GBus::text(block.get(), "IdVersion");
            v.label = GBus::text(block.get(), "IdLabel");
            v.uuid = GBus::text(block.get(), "IdUUID");
            v.size = GBus::number(block.get(), "Size");
            v.readOnly = GBus::flag(block.get(), "ReadOnly");
            v.drive = objectOrEmpty(GBus::text(block.get(), "Drive"));
            v.usage = GBus::text(block.get(), "IdUsage");
            v.hintAuto = GBus::flag(block.get(), "HintAuto");
            // A service that does not say counts the device as the system's.
            v.hintSystem = GBus::flag(block.get(), "HintSystem", true);
            v.hintIgnore = GBus::flag(block.get(), "HintIgnore");
            GBus::VariantPtr fs(g_variant_lookup_value(interfaces, filesystemInterface, G_VARIANT_TYPE("a{sv}")));
            // The presence of this interface, not the mount points, marks a volume as having a
            // file system: an unmounted one has the flag set and an empty list.
            if (fs) {
                v.hasFileSystem = true;
                v.mountPoints = mountPointsOf(fs.get());
            }
            GBus::VariantPtr part(g_variant_lookup_value(interfaces, partitionInterface, G_VARIANT_TYPE("a{sv}")));
            // The partition's table is the object path of the block device that contains it, so
            // `byObject` finds the whole disk with this value. It stays empty for a volume that is
            // not a partition.
            if (part) v.wholeDisk = objectOrEmpty(GBus::text(part.get(), "Table"));
            out.volumes.push_back(std::move(v));
        }
        if (drive) {
            DiskDrive d;
            d.object = path;
            d.vendor = GBus::text(drive.get(), "Vendor");
            d.model = GBus::text(drive.get(), "Model");
            d.connectionBus = GBus::text(drive.get(), "ConnectionBus");
            d.media = GBus::text(drive.get(), "Media");
            d.removable = GBus::flag(drive.get(), "Removable");
            d.mediaRemovable = GBus::flag(drive.get(), "MediaRemovable");
            d.canPowerOff = GBus::flag(drive.get(), "CanPowerOff");
            // The fallback of -1 keeps an unknown rate apart from 0, which UDisks2 reports for
            // drives that do not rotate.
            d.rotationRate = static_cast<std::int32_t>(GBus::signedNumber(drive.get(), "RotationRate", -1));
            d.size = GBus::number(drive.get(), "Size");
            out.drives.push_back(std::move(d));
        }
    }
    return out;
}

// A timeout ends only the waiting. The service may still complete the unmount afterwards, so an
// error here does not prove that the volume is still mounted.
Result<void> DiskService::unmount(const std::string& volumeObject) const {
    auto bus = connection_->get(address_);
    if (!bus) return bus.error();
    auto r = GBus::call(bus->get(), udisksName, volumeObject.c_str(), filesystemInterface, "Unmount",
                        g_variant_new("(@a{sv})", noInteraction()), "()", callTimeoutSec);
    if (!r) return r.error();
    return {};
}

Result<std::string> DiskService::mount(const std::string& volumeObject) const {
    auto bus = connection_->get(address_);
    if (!bus) return bus.error();
    auto r = GBus::call(bus->get(), udisksName, volumeObject.c_str(), filesystemInterface, "Mount",
                        g_variant_new("(@a{sv})", noInteraction()), "(s)", callTimeoutSec);
    if (!r) return r.error();
    const gchar* where = nullptr;
    // `&s` points into the reply, so the text has to be copied before `r` is destroyed on return.
    g_variant_get(r->get(), "(&s)", &where);
    return std::string(where ? where : "");
}

Result<void> DiskService::setLabel(const std::string& volumeObject, const std::string& label) const {
    // A D-Bus string has to be UTF-8, and the label is passed on as a C string, which would end at
    // an embedded zero byte: "AB", zero, "CD" would be set as "AB". An empty label passes this
    // check.
    if (!g_utf8_validate(label.data(), static_cast<gssize>(label.size()), nullptr) ||
        label.find('\0') != std::string::npos)
        return Error{0, "the name is not valid text"};
    auto bus = connection_->get(address_);
    if (!bus) return bus.error();
    auto r = GBus::call(bus->get(), udisksName, volumeObject.c_str(), filesystemInterface, "SetLabel",
                        g_variant_new("(s@a{sv})", label.c_str(), noInteraction()), "()", callTimeoutSec);
    if (!r) return r.error();
    return {};
}

// Expects the object path of a drive, as found in a volume's `drive`, and not that of the volume,
// because the method belongs to the drive interface.
Result<void> DiskService::powerOff(const std::string& driveObject) const {
    auto bus = connection_->get(address_);
    if (!bus) return bus.error();
    auto r = GBus::call(bus->get(), udisksName, driveObject.c_str(), driveInterface, "PowerOff",
                        g_variant_new("(@a{sv})", noInteraction()), "()", callTimeoutSec);
    if (!r) return r.error();
    return {};
}

namespace {

// The watch's thread runs a main loop of its own, into which the bus
// delivers the service's signals.
class BusWatch : public DiskService::Watch {
public:
    BusWatch(std::string address, std::function<void()> changed)
        : address_(std::move(address)), changed_(std::move(changed)) {}

    // Waits until the thread has either subscribed or failed, so a bus that cannot be reached is
    // returned as an error from here.
    Result<void> start() {
        std::promise<Result<void>> ready;
        auto started = ready.get_future();
        // `ready` lives on this stack frame. That works because `run` sets it once on either path
        // and does not use it afterwards, while this function waits for the value.
        thread_ = std::jthread([this, &ready] { run(ready); });
        return started.get();
    }

    ~BusWatch() override {
        {
            // With the lock held there are two cases. If `loop_` is set, the idle source below
            // ends it; if not, `run` finds `stopping_` set and never enters the loop.
            std::lock_guard<std::mutex> g(lock_);
            stopping_ = true;
            // Quit from inside the loop: a quit asked before the loop runs
            // would be forgotten once it starts.
            if (loop_) {
                GSource* quit = g_idle_source_new();
                g_source_set_callback(quit, quitLoop, loop_, nullptr);
                // Attached to the watch's own context, since a source on the default one would run
                // on another thread's loop. Attaching also wakes a loop that is asleep waiting for
                // signals.
                g_source_attach(quit, context_);
                g_source_unref(quit);
            }
        }
        // Joined after the lock is released, because `run` needs the lock to clear `loop_` before
        // it can end. The callback must not destroy the watch, as it runs on the very thread that
        // is joined here.
        if (thread_.joinable()) thread_.join();
    }

private:
    static gboolean quitLoop(gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }

    static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* member,
                         GVariant* parameters, gpointer self) {
        // The raw pointer stays valid because the destructor waits for the thread, and `run`
        // unsubscribes before it returns.
        auto* watch = static_cast<BusWatch*>(self);
        // Object manager signals skip this filter, so devices that come or go are always reported.
        // Property changes are reported for blocks and file systems only: a change to a drive's
        // properties is dropped.
        if (std::string_view(interface) == "org.freedesktop.DBus.Properties") {
            // Only a file system's or block's own properties matter (mount
            // points, the label, the type once the medium is read).
            const gchar* changedInterface = nullptr;
            g_variant_get_child(parameters, 0, "&s", &changedInterface);
            const std::string_view which = changedInterface ? changedInterface : "";
            if (which != filesystemInterface && which != blockInterface) return;
        }
        (void)member;
        // Runs on the watch's thread, so a slow callback delays later signals and also the
        // destructor.
        if (watch->changed_) watch->changed_();
    }

    void run(std::promise<Result<void>>& ready) {
        setCurrentThreadName("disk-watch");
        GMainContext* context = g_main_context_new();
        // GDBus delivers signals to the context that is the thread's default at the time of
        // subscribing, so this has to come before the two subscriptions.
        g_main_context_push_thread_default(context);
        auto bus = GBus::open(G_BUS_TYPE_SYSTEM, address_);
        if (!bus) {
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
            ready.set_value(Error{0, "the system bus cannot be reached: " + bus.error().message});
            return;
        }
        // No member is named, so both added and removed interfaces arrive. The next subscription
        // leaves the object path open instead, because each device announces property changes on
        // its own object.
        const guint objects = g_dbus_connection_signal_subscribe(
            bus->get(), udisksName, "org.freedesktop.DBus.ObjectManager", nullptr, udisksRoot, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr);
        const guint properties = g_dbus_connection_signal_subscribe(
            bus->get(), udisksName, "org.freedesktop.DBus.Properties", "PropertiesChanged", nullptr, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr);
        // The subscriptions reach the bus daemon before any call made after
        // this one: a change made once `start` returned is never missed.
        auto ping = GBus::call(bus->get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr, 10.0);
        (void)ping;
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        bool stop = false;
        {
            std::lock_guard<std::mutex> g(lock_);
            loop_ = loop;
            context_ = context;
            // Read in the same locked section that publishes the loop, so a stop request cannot
            // slip in between the two.
            stop = stopping_;
        }
        // `start` may return from here on, so `ready` must not be touched again.
        ready.set_value(Result<void>());
        if (!stop) g_main_loop_run(loop);
        {
            std::lock_guard<std::mutex> g(lock_);
            // Cleared before the loop is released below, so the destructor cannot attach a source
            // to a context that is gone.
            loop_ = nullptr;
            context_ = nullptr;
        }
        g_dbus_connection_signal_unsubscribe(bus->get(), objects);
        g_dbus_connection_signal_unsubscribe(bus->get(), properties);
        g_main_loop_unref(loop);
        // The connection is dropped while its context still exists, so that the loop below can run
        // whatever is still queued there.
        bus->reset();
        // Let the connection hand back what it still holds for this context.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    std::string address_;
    std::function<void()> changed_;
    std::mutex lock_;
    // Set only while `run` has a loop to offer, and guarded by `lock_` like `context_` and
    // `stopping_`. `run` owns both objects.
    GMainLoop* loop_ = nullptr;
    GMainContext* context_ = nullptr;
    bool stopping_ = false;
    std::jthread thread_;
};

}  // namespace

// The watch copies the address and keeps no pointer to this service, so it can outlive it. If
// starting fails, destroying `w` joins the thread.
Result<std::unique_ptr<DiskService::Watch>> DiskService::watch(std::function<void()> changed) const {
    auto w = std::make_unique<BusWatch>(address_, std::move(changed));
    if (auto started = w->start(); !started) return started.error();
    return std::unique_ptr<Watch>(std::move(w));
}

}  // namespace ferrow
