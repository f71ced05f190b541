#pragma once
// The driver's two output streams: the runs' human log lines on standard
// output, the driver's own notes (questions, system services, outcomes) on
// standard error, each prefixed "[driver] ". Whole lines, from any thread.

#include <string>

namespace ferrow::driver {

void logLine(const std::string& line);
void note(const std::string& line);

}  // namespace ferrow::driver
