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
    for (char& c : out) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        if (!keep) c = '_';
    }
    return out;
}

}  // namespace

std::optional<std::filesystem::path> RegistryDropQueue::queue(const JSONObject& record,
                                                              std::string_view hostName) const {
    const auto serial = record.getString("serial");
    const std::string text = record.dumps(2);
    const std::string base = "registry-drop-" + nameSafe(serial ? *serial : "unknown") + "-" +
                             clock.utcStamp() + "-" + nameSafe(hostName);
    return SafeWrite::writeUnique(text, dir, base, "json");
}

std::optional<std::filesystem::path> RegistryDropQueue::queueClock(const JSONObject& record,
                                                                   std::string_view hostName) const {
    const auto device = record.getString("device");
    // Letters and numbers of any script stay; every other character (and any
    // ill-formed byte) becomes one "_".
    const std::string label = PathComponent::lettersAndNumbers(device ? *device : std::string("device"));
    const std::string base = "clock-drop-" + label + "-" + clock.utcStamp() + "-" + nameSafe(hostName);
    return SafeWrite::writeUnique(record.dumps(2), dir, base, "json");
}

std::string RegistryDropQueue::hostname() {
    char buf[256];
    std::memset(buf, 0, sizeof buf);
    if (::gethostname(buf, sizeof buf) != 0) return {};
    return std::string(buf, strnlen(buf, sizeof buf));
}

}  // namespace ferrow
