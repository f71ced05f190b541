#pragma once

namespace ferrow {

// Keeps the allocator to one arena for the whole process, with fixed
// thresholds for mapping large blocks apart and for trimming; called first
// in main, before any thread starts. A card run's many worker threads would
// otherwise each keep an arena of their own: what one thread read for the
// run (and keeps) sits between what others freed, and the freed memory
// stays with the process. Measured on a card of 20,000 files: two arenas
// held some 5 MB less at the peak than one per thread, in the same time;
// one arena with blocks of a megabyte or more mapped apart some 3 MB less
// again than two (the workers mostly wait for their tools; small blocks come
// from each thread's own cache). A lower threshold (256 or 512 KB) held less
// still but made FFmpeg's probing of the card's clips several times slower,
// each probe's buffers mapped and unmapped.
void shareAllocatorArenas();

// Hands the allocator's free pages back to the system. A step that let go
// of much (a large card's reads) calls it before the next step builds up
// its own.
void returnFreeMemory();

}  // namespace ferrow
