/*
 * Returns the version text that the build supplies as FERROW_VERSION.
 */
#include "foundation/Version.hpp"

namespace ferrow {
std::string appVersion() { return FERROW_VERSION; }
}  // namespace ferrow
