/*
 * Identifies a mounted drive by mount point, source device and file system UUID, so that a
 * remembered drive can be recognised later. holding() and at() build an identity from the mount
 * table, and present() looks the mount point up afresh and compares. The JSON pair stores and
 * restores the three values.
 */
#include "platform/DriveIdentity.hpp"

#include <filesystem>
#include <system_error>

#include "foundation/PathText.hpp"

namespace fs = std::filesystem;

namespace ferrow {

namespace {

std::vector<MountEntry> mountsOf(const DriveIdentity::Sources& sources) {
    return sources.mounts ? sources.mounts() : MountTable::current();
}

DriveIdentity identityOf(const MountEntry& entry, const DriveIdentity::Sources& sources) {
    return DriveIdentity{entry.mountPoint, entry.source, DriveIdentity::uuidOf(entry.source, sources.byUUID)};
}

}  // namespace

std::optional<DriveIdentity> DriveIdentity::holding(const std::string& path, const Sources& sources) {
    const std::optional<MountEntry> entry = MountTable::entryFor(mountsOf(sources), path);
    if (!entry) return std::nullopt;
    return identityOf(*entry, sources);
}

std::optional<DriveIdentity> DriveIdentity::at(const std::string& mountPoint, const Sources& sources) {
    const std::string wanted = PathText::withoutTrailingSlash(mountPoint);
    std::optional<MountEntry> found;
    for (const MountEntry& e : MountTable::visible(mountsOf(sources))) {
        // Needs an exact mount point, unlike holding(); with several matches the last entry wins.
        if (e.mountPoint == wanted) found = e;
    }
    if (!found) return std::nullopt;
    return identityOf(*found, sources);
}

bool DriveIdentity::sameDrive(const DriveIdentity& other) const {
    if (mountPoint != other.mountPoint) return false;
    // UUIDs decide when both are known, so a drive that moved from /dev/sdb1 to /dev/sdc1 still
    // matches at the same mount point. If either is missing, the device path decides.
    if (!uuid.empty() && !other.uuid.empty()) return uuid == other.uuid;
    return device == other.device;
}

bool DriveIdentity::present(const Sources& sources) const {
    const std::optional<DriveIdentity> now = at(mountPoint, sources);
    return now && sameDrive(*now);
}

std::string DriveIdentity::uuidOf(const std::string& device, const std::string& byUUID) {
    // Sources that are not absolute paths, such as "tmpfs", have no UUID here.
    if (device.empty() || device.front() != '/' || byUUID.empty()) return {};
    std::error_code ec;
    const fs::path target = fs::canonical(device, ec);
    if (ec) return {};
    for (fs::directory_iterator it(byUUID, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        // Each entry is a link named after a UUID: if "1234-ABCD" resolves to /dev/sdb1, that name
        // is the answer for /dev/sdb1. The separate error code lets a dangling link be skipped
        // without ending the walk.
        if (fs::canonical(it->path(), linkError) == target && !linkError) return it->path().filename().string();
    }
    return {};
}

JSONObject DriveIdentity::json() const {
    JSONObject o;
    o.set("mount_point", JSONValue(mountPoint));
    o.set("device", JSONValue(device));
    o.set("uuid", JSONValue(uuid));
    return o;
}

std::optional<DriveIdentity> DriveIdentity::fromJSON(const JSONValue* value) {
    if (!value || !value->isObject()) return std::nullopt;
    const JSONObject& o = *value->objectValue();
    DriveIdentity d;
    d.mountPoint = o.getString("mount_point").value_or("");
    d.device = o.getString("device").value_or("");
    d.uuid = o.getString("uuid").value_or("");
    // An empty UUID is accepted, since sameDrive() can fall back on the device.
    if (d.mountPoint.empty() || d.device.empty()) return std::nullopt;
    return d;
}

}  // namespace ferrow
