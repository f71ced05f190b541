#pragma once
#include <string_view>

namespace ferrow {

// Names the calling thread for debuggers and process listings. Linux keeps
// at most 15 bytes of a thread name; longer names are cut, never refused.
void setCurrentThreadName(std::string_view name);

}  // namespace ferrow
