#pragma once
#include <string>

namespace ferrow {
// The application's version text, as written into logs and records.
std::string appVersion();
}  // namespace ferrow
