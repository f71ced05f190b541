#pragma once
// Where the platform layer reports what it could not do (a missing tool, a
// sound file that is not there). The app routes these lines into its own
// log; until it does they go to standard error.

#include <functional>
#include <string>

namespace ferrow::PlatformLog {

using Sink = std::function<void(const std::string& line)>;

// Replaces the sink; an empty sink restores standard error.
void setSink(Sink sink);

// Reports one line through the current sink.
void line(const std::string& text);

}  // namespace ferrow::PlatformLog
