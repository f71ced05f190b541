#pragma once
// What the system's page cache holds of an open file or device, and letting
// it go: a read meant to reach the card itself must find none of the card's
// bytes in memory, for the kernel answers a read from the cache wherever it
// holds the pages, a direct read (O_DIRECT) whose request runs past a file's
// end among them.

#include <cstdint>

namespace ferrow::PageCache {

// The number of pages of the open regular file or block device `fd` the
// page cache holds now; -1 when that cannot be told.
long resident(int fd);

// Lets go of the clean pages the cache holds of the open file or device
// (written-back pages included: its dirty pages are written first) and
// tells whether none is left. A page that stays (mapped, locked, or written
// meanwhile) makes it false, as does a file whose pages cannot be counted.
[[nodiscard]] bool release(int fd);

}  // namespace ferrow::PageCache
