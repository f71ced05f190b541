#include "foundation/FreeMemory.hpp"

#include <cstdlib>  // tells __GLIBC__

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ferrow {

void shareAllocatorArenas() {
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, 2);
#endif
}

void returnFreeMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace ferrow
