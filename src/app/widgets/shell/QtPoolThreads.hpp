#pragma once
// Qt paints on the threads of its global pool, which are detached: left to
// the pool's end among the static destructors, one of them can still be in
// its last steps when the process exits, its thread data unfreed. A program
// that painted ends them first.

namespace ferrow {

class QtPoolThreads {
public:
    // Waits for the pool's work, lets its threads go and waits (a few
    // seconds at most) until none of them is left in this process.
    static void end();

    // Whether one of the pool's threads is still in this process.
    static bool remain();
};

}  // namespace ferrow
