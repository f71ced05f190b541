#pragma once
// Where the platform layer reports what it could not do (a missing tool, a
// sound file that is not there): one line on standard error.

#include <string>

namespace ferrow::PlatformLog {

// Reports one line.
void line(const std::string& text);

}  // namespace ferrow::PlatformLog
