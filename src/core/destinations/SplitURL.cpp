#include "destinations/SplitURL.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cstdint>
#include <limits>

namespace ferrow {

namespace {

std::string lowerCased(std::string_view s) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// A decimal integer with an optional leading sign, nothing else.
std::optional<int> readPort(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // One sign at most: from_chars would take a second "-" itself.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative) value = -value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

std::optional<SplitURL> SplitURL::parse(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos) return std::nullopt;

    SplitURL out;
    out.scheme = lowerCased(url.substr(0, sep));
    std::string_view rest = url.substr(sep + 3);
    const auto end = rest.find_first_of("/?#");
    std::string_view netloc = end == std::string_view::npos ? rest : rest.substr(0, end);
    out.netloc = std::string(netloc);

    std::string_view hostPort = netloc;
    if (const auto at = hostPort.rfind('@'); at != std::string_view::npos)
        hostPort = hostPort.substr(at + 1);

    std::string_view host;
    std::optional<std::string_view> portText;
    const auto close = hostPort.find(']');
    if (!hostPort.empty() && hostPort.front() == '[' && close != std::string_view::npos) {
        host = hostPort.substr(1, close - 1);
        std::string_view after = hostPort.substr(close + 1);
        if (!after.empty() && after.front() == ':') portText = after.substr(1);
    } else if (const auto colon = hostPort.rfind(':'); colon != std::string_view::npos) {
        host = hostPort.substr(0, colon);
        portText = hostPort.substr(colon + 1);
    } else {
        host = hostPort;
    }

    if (!host.empty()) out.hostname = lowerCased(host);
    if (portText) out.port = readPort(*portText);
    return out;
}

}  // namespace ferrow
