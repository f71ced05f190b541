#pragma once
// Work on many items spread over a few threads: the items are taken in
// order, each by the next thread that is free, and the call returns when
// every item is done. With one thread (or one item) the items run on the
// calling thread, one after another.

#include <cstddef>
#include <functional>

namespace ferrow::SideBySide {

// Calls `work(i)` once for every i below `count`, on at most `threads`
// threads at a time. `work` must not throw.
void each(std::size_t count, int threads, const std::function<void(std::size_t)>& work);

}  // namespace ferrow::SideBySide
