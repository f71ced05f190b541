#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ferrow {

// Text with its "%XX" escapes decoded (addresses handed over by the desktop,
// requests on the instance channel). None when an escape is malformed or
// decodes to a zero byte, which no path can hold.
[[nodiscard]] std::optional<std::string> percentDecoded(std::string_view text);

}  // namespace ferrow
