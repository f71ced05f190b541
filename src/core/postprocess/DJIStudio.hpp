#pragma once
// The 360 studio, the outside application to which 360° files are handed:
// found like the renderers (the preferences' path, else its executable on
// PATH), and its version.

#include <optional>
#include <string>
#include <string_view>

namespace ferrow::DJIStudio {

inline constexpr const char* kExecutableName = "dji-studio";
inline constexpr const char* kWebsite = "https://www.dji.com/downloads/djiapp/dji-studio";

// The executable, or none when not installed.
std::optional<std::string> locate(const std::optional<std::string>& override, std::string_view path);
std::optional<std::string> locate(const std::optional<std::string>& override = std::nullopt);

// The first non-empty line the executable prints for "--version", trimmed;
// none when it fails or prints nothing.
std::optional<std::string> version(const std::string& app);

}  // namespace ferrow::DJIStudio
