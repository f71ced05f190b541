#include "foundation/FreeMemory.hpp"

#include <cstdlib>  // tells __GLIBC__

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ferrow {

void shareAllocatorArenas() {
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, 1);
    // Fixed thresholds: a large block (a card's list, a tool's output) is
    // mapped on its own and unmapped when freed, and free memory at the top
    // of an arena goes back past a megabyte. Left to the allocator, each
    // large block freed raises both, and later large blocks then stay in the
    // arena between what others keep.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

void returnFreeMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace ferrow
