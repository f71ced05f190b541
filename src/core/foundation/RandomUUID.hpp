#pragma once
// New random (version 4) UUIDs, for names of scratch folders and files that
// must not meet another run's.

#include <string>

namespace ferrow {

// A new random UUID in its 36-character upper-case text form.
std::string randomUUID();

}  // namespace ferrow
