#pragma once
// Finding the outside applications the renderers drive (Gyroflow, PanoVolo,
// the 360 studio) and counting their running copies. An application is the
// path set in the preferences, else its executable's name on PATH; "not
// found" is an answer, never an error.

#include <optional>
#include <string>
#include <string_view>

namespace ferrow::OutsideApp {

// The first of `override` (when not empty) and `name` in each non-empty
// part of the colon-separated `path` that is an absolute path naming an
// executable file. A relative candidate is passed over: tools run by
// absolute path only.
std::optional<std::string> locate(const std::optional<std::string>& override, std::string_view name,
                                   std::string_view path);

// PATH of this process, or the empty string when it is unset.
std::string searchPath();

// The processes on this machine, whoever started them, that run `binary`:
// its path is the process's executable, its first argument, or the second
// one (a script started through its interpreter).
int runningCount(const std::string& binary);

}  // namespace ferrow::OutsideApp
