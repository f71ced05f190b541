/*
 * Writes each message to standard error with a fixed prefix.
 */
#include "foundation/PlatformLog.hpp"

#include <cstdio>

namespace ferrow::PlatformLog {

void line(const std::string& text) { std::fprintf(stderr, "ferrow: %s\n", text.c_str()); }

}  // namespace ferrow::PlatformLog
