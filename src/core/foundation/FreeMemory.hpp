#pragma once

namespace ferrow {

// Keeps the allocator to one arena for the whole process, with fixed
// thresholds for mapping large blocks apart and trimming; called first in
// main, before any thread starts. A card run's many worker threads would
// otherwise each keep an arena of their own: what one thread read for the
// run (and keeps) sits between what others freed, and the freed memory
// stays with the process. Measured on a card of 20,000 files, two arenas
// held some 5 MB less at the peak than one per thread, in the same time,
// and one arena some 1.5 to 2 MB less again (the workers mostly wait for
// their tools; small blocks come from each thread's own cache).
void shareAllocatorArenas();

// Hands the allocator's free pages back to the system. A step that let go
// of much (a large card's reads) calls it before the next step builds up
// its own.
void returnFreeMemory();

}  // namespace ferrow
