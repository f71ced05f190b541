#pragma once
// Paths as texts: "/"-separated, as the mount table and the volumes folder
// give them.

#include <filesystem>
#include <string>
#include <string_view>

namespace ferrow::PathText {

// The path without trailing "/"s; "/" itself stays "/".
std::string withoutTrailingSlash(std::string path);
// The last component, trailing "/"s aside: "/media/CARD/" gives "CARD",
// "/" gives "".
std::string lastComponent(std::string_view path);
// The path made lexically normal ("a/./b/../c" is "a/c"), without trailing
// "/"s.
std::string standardized(const std::filesystem::path& path);
// A name with each line break written as a backslash and "n" (or "r"), for a
// log line.
std::string visibleLineBreaks(std::string_view name);

}  // namespace ferrow::PathText
