#pragma once
// Standard input, output and error of this process. A process started with
// one of them closed (by a launcher, a service manager, a shell's ">&-")
// would hand those numbers to the next files and pipes it opens; a pipe to
// a child landing on 1 would then also receive everything written to
// standard output. The app and the engine driver call ensureOpen first thing.

namespace ferrow::StandardStreams {

// Opens "/dev/null" on each of the descriptors 0, 1 and 2 that is closed
// (read-only for 0, write-only for 1 and 2); open ones are left as they are.
// Call it before any other thread starts.
void ensureOpen();

}  // namespace ferrow::StandardStreams
