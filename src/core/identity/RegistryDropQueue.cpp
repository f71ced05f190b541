/*
 * Turns registry, clock and device records into uniquely named JSON files in one folder. Each
 * queueing method builds a base name from a fixed prefix, an identifying label, a UTC stamp and
 * the host, cleans the parts that come from outside, and leaves the numbering of taken names to
 * SafeWrite::writeUnique. The methods are const and keep no state between calls; they share just
 * the folder and the clock.
 */
#include "identity/RegistryDropQueue.hpp"

#include <unistd.h>

#include <cstring>

#include "foundation/PathComponent.hpp"
#include "foundation/SafeWrite.hpp"

namespace ferrow {

namespace {

// Serials come from card files and typed keys: only ASCII letters, digits,
// "-" and "_" stay, so no "/" or ".." can turn the name into a path.
std::string nameSafe(std::string_view s) {
    std::string out(s);
    // Works byte by byte and keeps the length: "AB/12" becomes "AB_12", and a letter that takes
    // two bytes in UTF-8 becomes two underscores.
    for (char& c : out) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        if (!keep) c = '_';
    }
    return out;
}

// A host name in a file name: letters, digits, "-" and "_" only.
std::string hostPart(std::string_view host) {
    std::string out;
    // Unlike nameSafe, this drops unwanted characters instead of replacing them: "my.host" gives
    // "myhost" here and "my_host" there. A name with nothing to keep gives an empty part.
    for (char c : host)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
            out += c;
    return out;
}

}  // namespace

Result<std::filesystem::path> RegistryDropQueue::queue(const JSONObject& record, std::string_view hostName) const {
    const auto serial = record.getString("serial");
    const std::string text = record.dumps(2);
    // "unknown" stands in only when the record yields no serial text; the record itself is written
    // unchanged, so the cleaning affects the file name alone.
    const std::string base = "registry-drop-" + nameSafe(serial ? *serial : "unknown") + "-" +
                             clock.utcStamp() + "-" + nameSafe(hostName);
    return SafeWrite::writeUnique(text, dir, base, "json");
}

Result<std::filesystem::path> RegistryDropQueue::queueClock(const JSONObject& record,
                                                            std::string_view hostName) const {
    const auto device = record.getString("device");
    // Letters and numbers of any script stay; every other character (and any
    // ill-formed byte) becomes one "_".
    const std::string label = PathComponent::lettersAndNumbers(device ? *device : std::string("device"));
    const std::string base = "clock-drop-" + label + "-" + clock.utcStamp() + "-" + nameSafe(hostName);
    return SafeWrite::writeUnique(record.dumps(2), dir, base, "json");
}

Result<std::filesystem::path> RegistryDropQueue::queueDevice(const DeviceRecord& device, std::string_view card,
                                                             std::string_view deviceClass, std::string_view pilotID,
                                                             std::string_view hostName, std::string_view at) const {
    const JSONObject record{
        {"kind", JSONValue("named_device")},
        {"fleet_id", JSONValue(device.fleetID())},
        {"shortcode", JSONValue(device.shortcode)},
        {"unit", JSONValue(static_cast<long long>(device.unit))},
        {"nickname", JSONValue(device.nickname)},
        {"display", JSONValue(device.display())},
        {"card", JSONValue(card)},
        {"device_class", JSONValue(deviceClass)},
        {"pilot", JSONValue(pilotID)},
        {"host", JSONValue(hostName)},
        {"named_at", JSONValue(at)},
    };
    // The whole base name passes through sanitize, since the fleet ID goes in without cleaning of
    // its own.
    const std::string base = PathComponent::sanitize("device-drop-" + device.fleetID() + "-" + clock.utcStamp() +
                                                     "-" + hostPart(hostName));
    return SafeWrite::writeUnique(record.dumps(2), dir, base, "json");
}

std::string RegistryDropQueue::hostname() {
    char buf[256];
    std::memset(buf, 0, sizeof buf);
    if (::gethostname(buf, sizeof buf) != 0) return {};
    // POSIX leaves open whether a truncated name ends in a zero byte, so the length is bounded by
    // the buffer.
    return std::string(buf, strnlen(buf, sizeof buf));
}

}  // namespace ferrow
