#pragma once
// The parts of an absolute URL that the destination code needs: scheme,
// network location, host name and port.

#include <optional>
#include <string>
#include <string_view>

namespace ferrow {

struct SplitURL {
    std::string scheme;                // lower case
    std::string netloc;                // between "://" and the first "/", "?" or "#"
    std::optional<std::string> hostname;  // lower case; none when empty
    std::optional<int> port;           // none when absent or not a number

    // None when the text holds no "://".
    static std::optional<SplitURL> parse(std::string_view url);

    friend bool operator==(const SplitURL&, const SplitURL&) = default;
};

}  // namespace ferrow
