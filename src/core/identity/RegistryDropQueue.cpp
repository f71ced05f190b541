#include "identity/RegistryDropQueue.hpp"

#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstring>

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
    const std::string text = device ? *device : std::string("device");
    // Letters and numbers of any script stay; every other character (and any
    // ill-formed byte) becomes one "_".
    std::string label;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        const int32_t category = c < 0 ? 0 : U_GET_GC_MASK(c);
        if (category & (U_GC_L_MASK | U_GC_N_MASK)) {
            label.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        } else {
            label += '_';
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
