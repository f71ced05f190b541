#include "identity/RegistryDropQueue.hpp"

#include <unistd.h>

#include <cctype>
#include <cstring>

#include "foundation/SafeWrite.hpp"

namespace ferrow {

namespace {

// Serials come from card files: a "/" must not turn the name into a path.
std::string nameSafe(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c == '/' || c == '\0') c = '_';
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
    std::string label;
    const std::string text = device ? *device : std::string();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isalnum(c) && c < 0x80) {
            label += static_cast<char>(c);
        } else if (c < 0x80 || (c & 0xC0) == 0xC0) {
            label += '_';  // one per character, not per byte
        }
    }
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
