#include "foundation/FreeMemory.hpp"

#include <cstdlib>  // tells __GLIBC__

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ferrow {

void shareAllocatorArenas() {
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, 1);
    // Fixed thresholds: a block of a megabyte or more (a card's list, a
    // ledger's text) is mapped on its own and unmapped when freed, and free
    // memory at the top of the arena goes back past two. Left to adapt, each
    // large block freed raises both, and later large blocks then stay in the
    // arena between what others keep.
    ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 2 * 1024 * 1024);
#endif
}

void returnFreeMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace ferrow
