#pragma once
// Where a thread goes when its owner lets go of it from inside that very
// thread (an object destroyed by its own worker): a thread cannot join
// itself, so it is handed here instead of being detached. One reaper thread
// joins every thread handed over as soon as it returns, and the reaper is
// joined, with whatever it still waits for, when the process exits: no
// thread is left running unowned.
//
// Only for threads that are about to return. A thread that may be stuck in
// the kernel (a read from a pulled card, a stalled network mount) must not
// come here: the process's exit would wait for it.

#include <thread>

namespace ferrow::ThreadReaper {

// Takes the thread over; its stop is not requested. Does nothing with a
// thread that is not joinable.
void adopt(std::jthread thread);
void adopt(std::thread thread);

}  // namespace ferrow::ThreadReaper
